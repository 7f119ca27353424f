rule pdf
{
    meta:
        description = "PDF 1.7 document"
    strings:
        $header = "%PDF-1.7"
    condition:
        $header at 0
}
