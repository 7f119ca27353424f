rule malscript_tricks
{
    meta:
        description = "Shell script that decodes a payload"
    strings:
        $shebang = "#!/bin/sh"
        $decode = "base64 -d"
    condition:
        $shebang at 0 and $decode
}
