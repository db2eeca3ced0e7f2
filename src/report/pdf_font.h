#pragma once
// Fonts for the engine's PDF writer: what a face's glyphs look like as TrueType outlines and
// how wide they are, learnt once per process, and the subset font programs built from them.
// Embedding through Qt's PDF engine rebuilt a face's whole character map (65,536 look-ups)
// for every font of every document; here a document pays for the glyphs it draws only, and a
// glyph that was drawn before costs a hash look-up.

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace posshell::report::pdf {

// One glyph as a TrueType "glyf" entry in the face's own units.
struct Glyph {
    QByteArray outline; // empty for a glyph without contours (a space)
    int advance = 0;
    qint16 xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int points = 0;
    int contours = 0;
};

// A font face as the writer embeds it. Faces live for the whole process (they are never
// freed: Qt's font engines must not be released after the application is gone).
class Face {
public:
    // The face of a glyph run's font; the same object for every font of that face.
    static Face& of(const QRawFont& font);

    // The glyph each character maps to in the face's own character map (0: none).
    void glyphsFor(const QString& text, std::vector<std::pair<char32_t, quint32>>& out);
    // The glyph's outline and advance, converted on first use.
    Glyph glyph(quint32 index);

    int unitsPerEm() const { return unitsPerEm_; }
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int capHeight() const { return capHeight_; }
    QRect box() const { return box_; } // font units, y up
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }
    const QByteArray& postScriptName() const { return name_; }

private:
    Face(const QRawFont& font, bool bold, bool italic);
    Glyph convert(quint32 index) const;

    QRawFont font_; // at one pixel per font unit
    int unitsPerEm_ = 1000;
    int ascent_ = 0, descent_ = 0, capHeight_ = 0;
    QRect box_;
    bool bold_ = false, italic_ = false;
    QByteArray name_;
    QByteArray hmtx_;
    int longMetrics_ = 0;
    // Lock: the faces' lock (pdf_font.cpp) guards glyphs_ and chars_ of every face.
    QHash<quint32, Glyph> glyphs_;
    QHash<char32_t, quint32> chars_;
};

// A TrueType font program holding the glyphs given (glyph i of the font is glyphs[i]; glyphs[0]
// is the face's .notdef), with the tables a PDF reader needs to draw them.
QByteArray trueTypeSubset(Face& face, const std::vector<quint32>& glyphs);

// The text map (ToUnicode CMap) of a font whose two-byte codes stand for these characters.
QByteArray textMap(const std::vector<std::pair<quint16, char32_t>>& entries);

} // namespace posshell::report::pdf
