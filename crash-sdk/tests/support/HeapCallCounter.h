#pragma once

// Counts the heap calls (malloc, calloc, realloc, free, and operator new and
// delete, which go through them) of the calling thread. Linking
// HeapCallCounter.cpp into a program replaces the allocator's entry points
// with counting ones that forward to glibc's own.
unsigned long heapCallsOfThisThread();

// Also counts every heap call of every thread into `*total` (atomically),
// for instance a word in memory shared with a parent process; null stops.
void heapCallCounterShareTotal(unsigned long *total);
