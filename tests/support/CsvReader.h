#pragma once
// A small RFC 4180 reader, for the exports' CSV files: rows of fields, each field taken back
// from its quotes, its doubled quotes single again.
#include <QString>
#include <QStringList>

#include <vector>

inline std::vector<QStringList> ReadCsv(const QString& text, const QString& separator)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (text.mid(i, separator.size()) == separator) {
            row << field;
            field.clear();
            i += separator.size() - 1;
        } else if (c == QLatin1Char('\r') && text.mid(i, 2) == QLatin1String("\r\n")) {
            row << field;
            rows.push_back(row);
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}
