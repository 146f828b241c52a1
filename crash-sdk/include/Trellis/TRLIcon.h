#pragma once

#include "pf/Data.h"

#include <memory>
#include <string>

// Width and height of an icon in points.
struct TRLIconSize
{
    double width = 0;
    double height = 0;
};

// The application icon as the servers receive it: PNG bytes, their SHA-1
// text (40 lower-case hexadecimal digits), the size and whether it is drawn
// as it stands. Read-only once made: safe to read from any thread.
class TRLIcon
{
public:
    TRLIcon(pf::Data data, std::string dataHash, TRLIconSize size, bool prerendered);

    // An icon from PNG bytes, sized by their header (one point per pixel);
    // null when the bytes are no PNG picture with a non-empty size.
    static std::shared_ptr<TRLIcon> initWithImage(const pf::Data &png);
    // Prerendered, hashed by SHA-1.
    static std::shared_ptr<TRLIcon> initWithData(const pf::Data &data, TRLIconSize size);
    static std::shared_ptr<TRLIcon> initWithData(const pf::Data &data, TRLIconSize size,
                                                 bool prerendered);
    static std::shared_ptr<TRLIcon> initWithData(const pf::Data &data, const std::string &dataHash,
                                                 TRLIconSize size, bool prerendered);

    bool prerendered() const { return m_prerendered; }
    const pf::Data &data() const { return m_data; }
    const std::string &dataHash() const { return m_dataHash; }
    TRLIconSize size() const { return m_size; }

private:
    bool m_prerendered = true;
    pf::Data m_data;
    std::string m_dataHash;
    TRLIconSize m_size;
};
