rule ruby
{
    meta:
        description = "Ruby script"
    strings:
        $shebang = "#!/usr/bin/env ruby"
    condition:
        $shebang at 0
}
