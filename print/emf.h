// Recorded pages: the records of an enhanced metafile, kept in memory.
//
// The printer canvas records each page as a list of records that carry the
// type numbers and fields of the Windows enhanced-metafile format (EMR_*);
// the PDF writer translates them, the preview and the printing binding play
// them. Coordinates are logical units of 1/2048 inch from the top-left
// corner of the sheet, y growing downwards.
//
// Which fields each record uses:
//
//   TYPE                    NUMBER  PAYLOAD          FIELDS USED
//   HEADER                   1      EmrHeader        bounds, frame (0.01 mm), handles
//   EOF                      14     EmrEmpty
//   SETBKMODE                18     EmrValue         1 transparent, 2 opaque
//   SETTEXTALIGN             22     EmrValue         TA_* flags
//   SETTEXTCOLOR             24     EmrValue         colour 0x00BBGGRR
//   SETBKCOLOR               25     EmrValue         colour 0x00BBGGRR
//   MOVETOEX                 27     EmrPoint         the new current position
//   INTERSECTCLIPRECT        30     EmrBox
//   SAVEDC                   33     EmrEmpty
//   RESTOREDC                34     EmrRestoreDc     relative index (-1: the last saved)
//   SETWORLDTRANSFORM        35     EmrTransform
//   MODIFYWORLDTRANSFORM     36     EmrTransform     dx, dy
//   SELECTOBJECT             37     EmrHandle        table index, or kStockObject | stock number
//   CREATEPEN                38     EmrCreatePen
//   CREATEBRUSHINDIRECT      39     EmrCreateBrush
//   DELETEOBJECT             40     EmrHandle
//   ELLIPSE                  42     EmrBox
//   RECTANGLE                43     EmrBox
//   LINETO                   54     EmrPoint
//   STRETCHBLT               77     EmrStretchBlt    bounds, 24-bit RGB rows top-down
//   EXTCREATEFONTINDIRECTW   82     EmrCreateFont
//   EXTTEXTOUTW              84     EmrText
//   anything else                   EmrEmpty
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tornel::print {

enum EmrType : uint32_t {
  kEmrHeader = 1,
  kEmrSetBrushOrgEx = 13,
  kEmrEof = 14,
  kEmrSetBkMode = 18,
  kEmrSetPolyFillMode = 19,
  kEmrSetRop2 = 20,
  kEmrSetStretchBltMode = 21,
  kEmrSetTextAlign = 22,
  kEmrSetTextColor = 24,
  kEmrSetBkColor = 25,
  kEmrMoveToEx = 27,
  kEmrSetMetaRgn = 28,
  kEmrIntersectClipRect = 30,
  kEmrSaveDc = 33,
  kEmrRestoreDc = 34,
  kEmrSetWorldTransform = 35,
  kEmrModifyWorldTransform = 36,
  kEmrSelectObject = 37,
  kEmrCreatePen = 38,
  kEmrCreateBrushIndirect = 39,
  kEmrDeleteObject = 40,
  kEmrEllipse = 42,
  kEmrRectangle = 43,
  kEmrSelectPalette = 48,
  kEmrLineTo = 54,
  kEmrSetMiterLimit = 58,
  kEmrGdiComment = 70,
  kEmrExtSelectClipRgn = 75,
  kEmrStretchBlt = 77,
  kEmrExtCreateFontIndirectW = 82,
  kEmrExtTextOutW = 84,
  kEmrSetLayout = 115,
};

// SELECTOBJECT of a stock object: this bit set, the stock number below it.
inline constexpr uint32_t kStockObject = 0x80000000u;
enum StockObject : uint32_t {
  kStockWhiteBrush = 0,
  kStockBlackPen = 7,
  kStockNullPen = 8,
  kStockSystemFont = 13,
  kStockDeviceDefaultFont = 14,
};

enum BkMode : uint32_t { kBkTransparent = 1, kBkOpaque = 2 };
enum PenStyle : uint32_t { kPenSolid = 0, kPenDash = 1, kPenDot = 2, kPenDashDot = 3, kPenDashDotDot = 4, kPenNull = 5 };
enum BrushStyle : uint32_t { kBrushSolid = 0, kBrushNull = 1 };
inline constexpr uint32_t kEtoClipped = 0x0004;
inline constexpr uint32_t kEtoOpaque = 0x0002;
inline constexpr int32_t kFontWeightBold = 700;
inline constexpr int32_t kFontWeightNormal = 400;

// Colours are GDI values: 0x00BBGGRR.
constexpr uint8_t RedOf(uint32_t c) { return c & 0xFF; }
constexpr uint8_t GreenOf(uint32_t c) { return (c >> 8) & 0xFF; }
constexpr uint8_t BlueOf(uint32_t c) { return (c >> 16) & 0xFF; }

struct PointL {
  int32_t x = 0, y = 0;
  bool operator==(const PointL&) const = default;
};
struct RectL {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RectL&) const = default;
};
struct XForm {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

struct EmrEmpty {};
struct EmrHeader {
  RectL bounds;         // logical units
  RectL frame;          // 0.01 mm
  uint32_t handles = 1; // size of the object table, entry 0 included
  uint32_t records = 0;
  PointL device;        // reference device size in units
  PointL millimeters;   // reference device size in mm
};
struct EmrValue {
  uint32_t value = 0;
};
struct EmrPoint {
  PointL point;
};
struct EmrBox {
  RectL box;
};
struct EmrHandle {
  uint32_t handle = 0;
};
struct EmrRestoreDc {
  int32_t relative = -1;
};
struct EmrTransform {
  XForm xform;
  uint32_t mode = 0;
};
struct EmrCreatePen {
  uint32_t handle = 0;
  uint32_t style = kPenSolid;
  PointL width;  // x holds the width
  uint32_t color = 0;
};
struct EmrCreateBrush {
  uint32_t handle = 0;
  uint32_t style = kBrushSolid;
  uint32_t color = 0;
  uint32_t hatch = 0;
};
struct LogFontW {
  int32_t height = 0;  // negative: character height (em) in units
  int32_t width = 0, escapement = 0, orientation = 0;
  int32_t weight = kFontWeightNormal;
  uint8_t italic = 0, underline = 0, strike_out = 0, char_set = 1 /*DEFAULT_CHARSET*/;
  uint8_t out_precision = 0, clip_precision = 0, quality = 0, pitch_and_family = 0;
  std::u16string face;  // at most 31 units
};
struct EmrCreateFont {
  uint32_t handle = 0;
  LogFontW font;
};
struct EmrText {
  RectL bounds;          // the drawn text's box, within `clip`
  uint32_t graphics_mode = 1;
  float ex_scale = 0, ey_scale = 0;
  PointL reference;      // top-left of the first character cell (TA_TOP | TA_LEFT)
  std::u16string text;
  uint32_t options = kEtoClipped;
  RectL clip;            // the clipping (and, with kEtoOpaque, background) rectangle
  std::vector<int32_t> dx;  // advance of each character, in units
};
struct EmrStretchBlt {
  RectL bounds;  // destination
  int32_t width = 0, height = 0;  // source pixels
  std::vector<uint8_t> rgb;       // width * height * 3 bytes, rows top-down; empty: no bitmap
};

using EmrData = std::variant<EmrEmpty, EmrHeader, EmrValue, EmrPoint, EmrBox, EmrHandle, EmrRestoreDc,
                             EmrTransform, EmrCreatePen, EmrCreateBrush, EmrCreateFont, EmrText, EmrStretchBlt>;

struct EmrRecord {
  uint32_t type = 0;
  EmrData data;
};

// One recorded page. records[0] is the HEADER, the last record EOF.
struct Metafile {
  std::vector<EmrRecord> records;

  const EmrHeader& header() const { return std::get<EmrHeader>(records.front().data); }
};

}  // namespace tornel::print
