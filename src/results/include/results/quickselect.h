// The k-th smallest (k from 0) of count integers, found by repeated partitioning; the array is
// reordered in place. 0 for a NULL array or a k outside 0..count-1.
#pragma once

int QuickSelect(int* values, int count, int k);
