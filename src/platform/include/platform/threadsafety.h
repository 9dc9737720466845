// Lock annotations for clang's thread-safety analysis (-Wthread-safety): which lock guards a
// field, which functions take, let go of or need a lock. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VQ_THREAD_ANNOTATION(x)
#endif

#define VQ_CAPABILITY(x) VQ_THREAD_ANNOTATION(capability(x))
#define VQ_SCOPED_CAPABILITY VQ_THREAD_ANNOTATION(scoped_lockable)
#define VQ_GUARDED_BY(x) VQ_THREAD_ANNOTATION(guarded_by(x))
#define VQ_REQUIRES(...) VQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VQ_ACQUIRE(...) VQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VQ_RELEASE(...) VQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VQ_TRY_ACQUIRE(...) VQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VQ_RETURN_CAPABILITY(x) VQ_THREAD_ANNOTATION(lock_returned(x))
#define VQ_NO_THREAD_SAFETY_ANALYSIS VQ_THREAD_ANNOTATION(no_thread_safety_analysis)
