rule broken
{
    condition:
}
