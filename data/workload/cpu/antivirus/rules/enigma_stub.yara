rule enigma_stub
{
    meta:
        description = "Packed executable, enigma-style stub"
    strings:
        $mz = { 4D 5A 90 00 03 00 00 00 }
        $section = ".enigma1"
    condition:
        $mz at 0 and $section
}
