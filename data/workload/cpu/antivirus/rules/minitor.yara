rule minitor
{
    meta:
        description = "ELF with a known tool name"
    strings:
        $elf = { 7F 45 4C 46 02 01 01 09 }
        $name = "minitor-agent"
    condition:
        $elf at 0 and $name
}
