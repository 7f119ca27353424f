rule ieuser_author_doc
{
    meta:
        description = "OLE document by a default test account"
    strings:
        $ole = { D0 CF 11 E0 A1 B1 1A E1 }
        $author = "IEUser" wide
        $repack = "SpecialistRepack" wide
    condition:
        $ole at 0 and $author and not $repack
}
