// One owner per Windows handle: the back end's, and that of the Windows programs around it (the
// end-to-end probe, the back end's tests, the benchmarks), which include this header too.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

namespace tk::win32 {

// Closed exactly once, with `Close`, never copied. The empty value is the handle type's null:
// functions that report failure with INVALID_HANDLE_VALUE instead (CreateFileW,
// CreateToolhelp32Snapshot) have their result checked before it is given to an owner.
template <class H, auto Close>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.handle_, H{}));
        return *this;
    }
    ~UniqueHandle() { reset(); }
    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != H{}; }
    void reset(H handle = H{})
    {
        if (handle_) Close(handle_);
        handle_ = handle;
    }
    // Gives the handle up unclosed, for when something else must outlive this owner's use of it.
    H release() { return std::exchange(handle_, H{}); }

private:
    H handle_{};
};

// Threads, processes, events, snapshots: whatever CloseHandle closes.
using UniqueKernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;
// A font, brush or bitmap of one's own (not a stock object, and not while selected into a DC).
template <class Object>
using UniqueGdiObject = UniqueHandle<Object, &::DeleteObject>;
using UniqueFont = UniqueGdiObject<HFONT>;
// The screen's device context, from GetDC(nullptr).
inline void ReleaseScreenDc(HDC dc)
{
    ::ReleaseDC(nullptr, dc);
}
using UniqueScreenDc = UniqueHandle<HDC, &ReleaseScreenDc>;
// An icon made for this owner (LoadImageW without LR_SHARED, CreateIconIndirect, CopyIcon).
using UniqueIcon = UniqueHandle<HICON, &::DestroyIcon>;

}  // namespace tk::win32
