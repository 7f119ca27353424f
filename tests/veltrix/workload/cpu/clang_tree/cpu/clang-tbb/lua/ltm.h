/* Expands where it is used, so the target decides the value. */
#define LTM_SIZE sizeof(int)
