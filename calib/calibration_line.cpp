/*
 * Writes and reads the single line of calib.cfg. formatCalibrationLine puts each text in double
 * quotes, joins the two with a comma and ends the line with CR LF. parseCalibrationFields walks
 * the bytes once with a position cursor: it skips leading blanks, takes one quoted or unquoted
 * field, then consumes the separator after it. Texts holding no double quote therefore read back
 * exactly as they were written.
 */
#include "calib/calibration_line.h"

namespace calib {

namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool endsUnquotedField(char c) { return c == kComma || isLineEnd(c); }

} // namespace

QByteArray formatCalibrationLine(QByteArrayView slope, QByteArrayView intercept)
{
    QByteArray line;
    // Seven bytes beyond the two texts: four quotes, the comma, CR and LF.
    line.reserve(slope.size() + intercept.size() + 7);
    line += kQuote;
    line += slope;
    line += kQuote;
    line += kComma;
    line += kQuote;
    line += intercept;
    line += kQuote;
    line += "\r\n";
    return line;
}

CalibrationFields parseCalibrationFields(QByteArrayView bytes, qsizetype maxFields)
{
    CalibrationFields result;
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    // Set once a comma has been consumed. The blank skip then stops at a line end, so "a,\n"
    // yields an empty second field instead of jumping to the next line.
    bool afterComma = false;

    while (result.fields.size() < maxFields) {
        while (pos < size && (isBlank(bytes[pos]) || (!afterComma && isLineEnd(bytes[pos]))))
            ++pos;
        if (pos == size) {
            if (afterComma) {
                result.fields.append(QByteArray());
                result.lastFieldRanToEnd = true;
            }
            break;
        }

        if (bytes[pos] == kQuote) {
            // The search starts after the opening quote, so `""` yields an empty field.
            const qsizetype close = bytes.indexOf(kQuote, pos + 1);
            if (close < 0) {
                result.fields.append(bytes.sliced(pos + 1).toByteArray());
                result.lastFieldRanToEnd = true;
                break;
            }
            result.fields.append(bytes.sliced(pos + 1, close - pos - 1).toByteArray());
            result.lastFieldRanToEnd = false;
            pos = close + 1;
            // Whatever lies between the closing quote and the next comma or line end is passed
            // over and never stored.
            while (pos < size && !endsUnquotedField(bytes[pos]))
                ++pos;
        } else {
            const qsizetype start = pos;
            while (pos < size && !endsUnquotedField(bytes[pos]))
                ++pos;
            qsizetype end = pos;
            while (end > start && isBlank(bytes[end - 1]))
                --end;
            result.fields.append(bytes.sliced(start, end - start).toByteArray());
            // True only when no separator followed the field. For example, "1.5" with no line end
            // sets it; "1.5\n" does not.
            result.lastFieldRanToEnd = pos == size;
        }

        if (pos == size)
            break;
        const char separator = bytes[pos++];
        afterComma = separator == kComma;
        // Takes the LF of a CR LF pair together with its CR.
        if (separator == '\r' && pos < size && bytes[pos] == '\n')
            ++pos;
    }
    return result;
}

} // namespace calib
