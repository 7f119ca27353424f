rule specialist_repack_doc
{
    meta:
        description = "Repacked OLE document"
    strings:
        $ole = { D0 CF 11 E0 A1 B1 1A E1 }
        $repack = "SpecialistRepack" wide
    condition:
        $ole at 0 and $repack
}
