/* A small C library that the image and unwinding tests load and unload. */

int crashkit_plugin_value(int x);
int crashkit_plugin_call(int (*callback)(int), int x);
void crashkit_plugin_store(int *target, int value);

int crashkit_plugin_value(int x)
{
    return x * 3 + 1;
}

int crashkit_plugin_call(int (*callback)(int), int x)
{
    return callback(x) + 1;
}

/* A fault inside the library for a null target. */
void crashkit_plugin_store(int *target, int value)
{
    *(volatile int *)target = value;
}
