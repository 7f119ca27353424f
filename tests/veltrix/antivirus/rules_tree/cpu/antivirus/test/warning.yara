rule slow
{
    strings:
        $a = { 00 ?? }
    condition:
        $a at 100
}
