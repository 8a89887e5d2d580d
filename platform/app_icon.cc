// The application icon: an acorn on a green disc, 32 x 32 pixels, as XPM
// rows (a format the image loader reads directly from memory).

namespace oak::platform::detail {

// Supplies the icon as plain strings, so no image file has to be found at run time. The first
// string fixes how the rest are read: 32 columns, 32 rows, 8 colours, 1 character per pixel. The
// next 8 strings map a character to a colour, with the space mapped to None so that the corners
// outside the disc stay transparent, and the pixel rows follow. Adding a colour means raising the
// 8 as well, or its line would be taken for a pixel row.
extern const char* const kApplicationIconXpm[] = {
    "32 32 8 1",
    "  c None",
    "g c #5a8f3c",
    "G c #3d6b27",
    "n c #c98a3a",
    "h c #e6b36e",
    "c c #6b4423",
    "C c #553418",
    "s c #4a2f17",
    "                                ",
    "           GGGGGGGGGG           ",
    "        GGGggggggggggGGG        ",
    "       GGggggggggggggggGG       ",
    "      GGggggggggggggggggGG      ",
    "     GgggggggggssgggggggggG     ",
    "    GggggggggggssggggggggggG    ",
    "   GGggggggggggssggggggggggGG   ",
    "  GGggggggggggcsscggggggggggGG  ",
    "  GgggggggccCccCccCccCgggggggG  ",
    "  GgggggCccCccCccCccCccCgggggG  ",
    " GgggggCccCccCccCccCccCccgggggG ",
    " GgggggccCccCccCccCccCccCgggggG ",
    " GgggggcCccCccCccCccCccCcgggggG ",
    " GgggggCccCccCccCccCccCccgggggG ",
    " GggggggcCccCccCccCccCccggggggG ",
    " GggggggggnnhhhhnnnnnnggggggggG ",
    " GgggggggnnnhhhhnnnnnnngggggggG ",
    " GgggggggnnnhhhhnnnnnnngggggggG ",
    " GgggggggnnnhhhhnnnnnnngggggggG ",
    " GgggggggnnnhhhhnnnnnnngggggggG ",
    "  GggggggnnnnhhnnnnnnnnggggggG  ",
    "  GgggggggnnnnnnnnnnnngggggggG  ",
    "  GGggggggnnnnnnnnnnnnggggggGG  ",
    "   GGggggggnnnnnnnnnnggggggGG   ",
    "    GggggggnnnnnnnnnnggggggG    ",
    "     GgggggggnnnnnngggggggG     ",
    "      GGggggggggggggggggGG      ",
    "       GGggggggggggggggGG       ",
    "        GGGggggggggggGGG        ",
    "           GGGGGGGGGG           ",
    "                                "
};

}  // namespace oak::platform::detail
