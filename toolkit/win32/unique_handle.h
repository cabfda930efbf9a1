// The owners of Windows' handles, on the toolkit's one owner template (toolkit/unique_resource.h),
// each with the traits of its kind: the back end's, and those of the Windows programs around it
// (the end-to-end probe, the back end's tests, the benchmarks), which include this header too.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "toolkit/unique_resource.h"

namespace tk::win32 {

using tk::ReleasedWith;
using tk::Unique;

// Threads, processes, events: whatever CloseHandle closes. Empty is null, as these functions
// report failure with it.
using UniqueKernelHandle = Unique<ReleasedWith<HANDLE, &::CloseHandle>>;

// What reports failure with INVALID_HANDLE_VALUE instead (CreateToolhelp32Snapshot, CreateFileW):
// that is the empty value, and null is a handle like any other.
struct InvalidIsEmptyHandleTraits {
    using Type = HANDLE;
    static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void Release(Type handle) noexcept { ::CloseHandle(handle); }
};
using UniqueSnapshot = Unique<InvalidIsEmptyHandleTraits>;

// A font, brush or bitmap of one's own (not a stock object, and not while selected into a DC).
template <class Object>
using UniqueGdiObject = Unique<ReleasedWith<Object, &::DeleteObject>>;
using UniqueFont = UniqueGdiObject<HFONT>;

// The screen's device context, from GetDC(nullptr).
inline void ReleaseScreenDc(HDC dc)
{
    ::ReleaseDC(nullptr, dc);
}
using UniqueScreenDc = Unique<ReleasedWith<HDC, &ReleaseScreenDc>>;
// A device context of one's own (CreateCompatibleDC, CreateDCW).
using UniqueDc = Unique<ReleasedWith<HDC, &::DeleteDC>>;

// An icon made for this owner (LoadImageW without LR_SHARED, CreateIconIndirect, CopyIcon).
using UniqueIcon = Unique<ReleasedWith<HICON, &::DestroyIcon>>;

// A DLL loaded with LoadLibraryW.
using UniqueLibrary = Unique<ReleasedWith<HMODULE, &::FreeLibrary>>;

}  // namespace tk::win32
