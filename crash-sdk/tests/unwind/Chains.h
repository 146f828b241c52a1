#pragma once

// Call chains f1 -> f2 -> f3 -> callback, and a recursion of a given depth
// ending in the callback, built with and without frame pointers.
extern "C" {
typedef int (*chain_callback)(void *);
int chain_fp_f1(chain_callback callback, void *argument);
int chain_fp_f2(chain_callback callback, void *argument);
int chain_fp_f3(chain_callback callback, void *argument);
int chain_fp_recurse(int depth, chain_callback callback, void *argument);
int chain_nofp_f1(chain_callback callback, void *argument);
int chain_nofp_f2(chain_callback callback, void *argument);
int chain_nofp_f3(chain_callback callback, void *argument);
int chain_nofp_recurse(int depth, chain_callback callback, void *argument);
}
