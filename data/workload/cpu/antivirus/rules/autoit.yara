rule autoit
{
    meta:
        description = "AutoIt script"
    strings:
        $header = "; AutoIt Version: 3"
    condition:
        $header at 0
}
