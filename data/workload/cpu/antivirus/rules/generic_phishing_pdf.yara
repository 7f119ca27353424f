rule generic_phishing_pdf
{
    meta:
        description = "PDF 1.4 with an external link"
    strings:
        $header = "%PDF-1.4"
        $uri = "/URI (http"
    condition:
        $header at 0 and $uri
}
