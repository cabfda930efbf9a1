// Fonts.
#pragma once

#include <functional>
#include <string>

#include "toolkit/backend.h"
#include "toolkit/classes.h"

namespace tk {

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A control's font. Until one of its properties is set it stands for the platform's default font.
class TFont : public TPersistent {
public:
    static const TClass& ClassInfo();

    const FontRequest& Request() const { return request_; }
    bool IsDefault() const { return request_.useDefault; }

    void SetName(std::string name);
    void SetHeight(int height);
    void SetCharSet(int charset);
    void SetPitch(FontPitch pitch);
    void SetQuality(FontQuality quality);
    void SetStyle(bool bold, bool italic, bool underline, bool strikeOut);

    // Called after every change (the owning control re-applies the font).
    std::function<void()> OnChange;

private:
    void Changed();
    FontRequest request_;
};

}  // namespace tk
