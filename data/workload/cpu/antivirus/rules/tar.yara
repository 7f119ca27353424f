rule tar
{
    meta:
        description = "Nested tar bundle"
    strings:
        $name = "bundle/"
        $magic = "ustar"
    condition:
        $name at 0 and $magic at 257
}
