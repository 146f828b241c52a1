/* The call chains built without frame pointers. */
#define CHAIN(name) chain_nofp_##name
#include "Chain.inc"
