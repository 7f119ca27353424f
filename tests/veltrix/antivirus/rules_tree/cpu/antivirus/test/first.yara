rule first
{
    strings:
        $magic = "FIRST-MAGIC"
    condition:
        $magic at 0
}

rule empty
{
    condition:
        filesize == 0
}
