rule third
{
    strings:
        $a = "DOUBLE-TOO"
    condition:
        $a
}
