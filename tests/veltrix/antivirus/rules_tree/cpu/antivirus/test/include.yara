include "/etc/hostname"

rule after_include
{
    condition:
        true
}
