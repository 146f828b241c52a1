/* The call chains built with frame pointers. */
#define CHAIN(name) chain_fp_##name
#include "Chain.inc"
