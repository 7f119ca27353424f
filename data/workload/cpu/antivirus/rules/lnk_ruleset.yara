rule lnk_ruleset
{
    meta:
        description = "Shell link"
    strings:
        $lnk = { 4C 00 00 00 01 14 02 00 }
    condition:
        $lnk at 0
}
