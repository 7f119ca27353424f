rule hidden
{
    meta:
        description = "Hidden payload marker"
    strings:
        $magic = { 89 48 49 44 0D 0A }
    condition:
        $magic at 0
}
