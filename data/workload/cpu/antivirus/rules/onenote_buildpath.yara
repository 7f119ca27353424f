rule onenote_buildpath
{
    meta:
        description = "Notebook with a build path"
    strings:
        $guid = { E4 52 5C 7B 8C D8 A7 4D AE B1 53 78 D0 29 96 D3 }
        $path = "\\obj\\Release\\"
    condition:
        $guid at 0 and $path
}
