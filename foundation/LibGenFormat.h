#pragma once
// Text, number and size formatting: fitting a text to a pixel width, centred lines, rating
// stars, hex digits, the system's message for an error code, tagged values, digit grouping
// and the two forms of a byte count.
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>

class QPainter;

// The text, or its beginning and an ellipsis, fitting `maxWidth` pixels of `metrics`.
QString FitTextToWidth(const QFontMetrics& metrics, int maxWidth, const QString& text);
// Where DrawMultiLineText puts each line: the top-left corner of its text box.
QVector<QPoint> LayoutMultiLineText(const QFontMetrics& metrics, const QStringList& lines, const QRect& rect, int gap);
// Draws the lines of `text`, each centred, the block centred vertically; nothing is clipped.
void DrawMultiLineText(QPainter& painter, const QString& text, const QRect& rect, int gap);
// Five stars for a rating 0 to 5, empty for anything else.
QString RatingToStars(int rating);
// Two upper-case hex digits per byte, the last byte first, into out[0 .. 2*count).
void BytesToHex(const uint8_t* bytes, char16_t* out, int count);
// The system's message for an error code, without its trailing line break; empty when it has none.
// primaryLanguage 9 asks for English; the system's texts here are its own.
QString GetSystemErrorText(int32_t code, int primaryLanguage = 9);
// An empty closing tag is the opening tag with "/" after its first character.
QString EncloseInTags(const QString& value, const QString& openTag, const QString& closeTag = QString());
// The text between the tags; raises ExceptionEx "No Match" when either is missing.
QString ExtractValueStr(const QString& text, const QString& openTag, const QString& closeTag = QString());
QString InsertThousandSeparators(const QString& digits, const QString& separator);
// Short size text with a unit letter ("1.00 K"), in the user's decimal separator.
QString FormatSize(int64_t size, int decimals);
// The power of 1,024 (unit) not above the size and the size in that unit, truncated.
int64_t SizeToUnit(int64_t size, int64_t& value, int& unit);
