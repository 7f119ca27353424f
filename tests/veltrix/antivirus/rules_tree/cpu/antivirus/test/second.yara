rule second
{
    strings:
        $a = "DOUBLE"
    condition:
        $a
}
