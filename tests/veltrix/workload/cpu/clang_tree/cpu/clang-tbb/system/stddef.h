/* Uses the compiler's predefined type, so size_t fits the target. */
typedef __SIZE_TYPE__ size_t;
