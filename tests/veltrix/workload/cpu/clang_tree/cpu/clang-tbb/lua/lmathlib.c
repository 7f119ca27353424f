#include <../../etc/passwd>
