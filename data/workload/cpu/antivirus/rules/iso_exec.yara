rule iso_exec
{
    meta:
        description = "Disc image with an autorun"
    strings:
        $cd = "CD001"
        $autorun = "AUTORUN.INF"
    condition:
        uint32(0) == 0 and $cd at 32769 and $autorun
}
