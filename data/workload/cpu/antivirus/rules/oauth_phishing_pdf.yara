rule oauth_phishing_pdf
{
    meta:
        description = "PDF 1.5 with an OAuth consent link"
    strings:
        $header = "%PDF-1.5"
        $oauth = "oauth2/authorize"
    condition:
        $header at 0 and $oauth
}
