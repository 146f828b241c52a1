/* Call chains for the unwinding tests and benchmark, built with frame pointers. */

typedef int (*chain_callback)(void *);
typedef int (*chain_step)(int, chain_callback, void *);

int chain_fp_f1(chain_callback callback, void *argument);
int chain_fp_f2(chain_callback callback, void *argument);
int chain_fp_f3(chain_callback callback, void *argument);
int chain_fp_recurse(int depth, chain_callback callback, void *argument);

/* Through a volatile pointer, so that the compiler turns the recursion into
   neither a loop nor a tail call. */
static volatile chain_step chain_fp_next = chain_fp_recurse;

__attribute__((noinline)) int chain_fp_f3(chain_callback callback, void *argument)
{
    return callback(argument) + 1;
}

__attribute__((noinline)) int chain_fp_f2(chain_callback callback, void *argument)
{
    return chain_fp_f3(callback, argument) + 2;
}

__attribute__((noinline)) int chain_fp_f1(chain_callback callback, void *argument)
{
    return chain_fp_f2(callback, argument) + 3;
}

__attribute__((noinline)) int chain_fp_recurse(int depth, chain_callback callback, void *argument)
{
    if (depth <= 1)
        return callback(argument) + 1;
    return chain_fp_next(depth - 1, callback, argument) + 1;
}
