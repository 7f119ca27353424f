rule jpeg
{
    meta:
        description = "JPEG/JFIF image"
    strings:
        $soi = { FF D8 FF E0 }
        $jfif = "JFIF"
    condition:
        $soi at 0 and $jfif at 6
}
