rule olefile_in_cad_fas_lsp
{
    meta:
        description = "Compiled CAD script carrying an OLE file"
    strings:
        $fas = "\r\n FAS4-FILE"
        $ole = { D0 CF 11 E0 A1 B1 1A E1 }
    condition:
        $fas at 0 and $ole
}
