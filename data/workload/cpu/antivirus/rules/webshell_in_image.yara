rule webshell_in_image
{
    meta:
        description = "GIF image carrying PHP"
    strings:
        $gif = "GIF89a"
        $php = "<?php"
    condition:
        $gif at 0 and $php
}
