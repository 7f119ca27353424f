rule vmprotectstub
{
    meta:
        description = "Packed executable, protector stub"
    strings:
        $mz = { 4D 5A 50 00 02 00 00 00 }
        $section = ".vmp0"
    condition:
        $mz at 0 and $section
}
