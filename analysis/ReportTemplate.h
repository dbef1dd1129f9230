// ReportTemplate: fills an HTML report template of the program folder and writes the report.
#pragma once

#include "platform/OutputFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// A field of a template ("[date]", "[sub-directory]", ...) and the value it stands for.
struct ReportField {
    QString name;
    QString value;
    QString markup = {}; // HTML put before the escaped value as it stands ("<HR>")
};

// A piece of a row template cut at its row fields: a literal text (page fields filled in) or
// the index of a row field.
struct ReportRowPiece {
    QString literal;
    int field = -1; // index of a row field; -1 for a literal piece
};

// The error numbers that ReportTemplate raises (with KrelvanError), so that a report writer can
// tell the template-not-found and the missing-key-field failures from every other one.
namespace ReportTemplateError {
constexpr std::uint32_t TemplateNotFound = 53;        // no file at the template's path
constexpr std::uint32_t KeyFieldMissing = 0x80040201; // the template lacks its key row field
constexpr std::uint32_t NoTableRow = 5;               // no "<tr>" before or "</tr>" after the key
// Writing the report fails as OutputFile does; reading the template fails with PathFileAccess.
constexpr std::uint32_t PathNotFound = OutputFileError::PathNotFound; // no such report folder
constexpr std::uint32_t PermissionDenied = OutputFileError::PermissionDenied; // may not write
constexpr std::uint32_t PathFileAccess = OutputFileError::PathFileAccess;     // any other failure
} // namespace ReportTemplateError

// One report being made from a template. The page fields are replaced (case-sensitive) in the
// whole page, the first table row holding the key row field is taken out and one copy of it
// per data row is put back where it stood, with the row fields replaced in any letter case; the
// page is written followed by CR LF, in UTF-8.
//
// Every value goes into the page HTML-escaped and as it is: a value is never searched for
// field names again, so a directory named "[permission]" or "<b>" shows as written and cannot
// move or break the table.
class ReportTemplate {
public:
    // Reads the template `fileName` (such as "Directories.html") of the program folder.
    // Raises KrelvanError TemplateNotFound when no file exists there, PathFileAccess when it
    // cannot be read.
    explicit ReportTemplate(const QString& fileName);
    ~ReportTemplate();
    ReportTemplate(ReportTemplate&&) noexcept;
    ReportTemplate& operator=(ReportTemplate&&) noexcept;

    // The full path of a template of the program folder (for the messages of the writers).
    static QString PathOf(const QString& fileName);
    // The full path of this template.
    const QString& path() const { return m_path; }

    // Replaces every page field in the whole page, in the given order, and cuts out the row
    // template: the stretch from the last "<tr>" (any letter case) before the first
    // occurrence of `keyRowField` (case-sensitive) up to and including the first "</tr>" after
    // that "<tr>". A page field inside the row template shows its page value in every row.
    // Raises KrelvanError KeyFieldMissing when the key row field does not occur, NoTableRow
    // when no "<tr>" precedes it or no "</tr>" follows. Call once, before addRow().
    void fillPage(const std::vector<ReportField>& pageFields, const QString& keyRowField);

    // Puts a copy of the row template after the rows added so far, with every occurrence of
    // each row field replaced in any letter case. Between begin() and commit() the row goes
    // straight to the file (and text() no longer holds it). Raises as write() then.
    void addRow(const std::vector<ReportField>& rowFields);

    // Starts writing the report to `outputFile` as it is made, for a report too large to keep:
    // the page up to the rows is written now, each row at addRow(), the rest at commit(). The
    // text goes to a temporary file beside `outputFile`, which replaces it only when commit()
    // succeeds; until then, and after any failure, an earlier file of that name stays as it
    // was. Call after fillPage(). Raises as write().
    void begin(const QString& outputFile);
    // Writes the rest of the page followed by CR LF and puts the file in place of the earlier
    // one. Raises as write(); the temporary file is then removed.
    void commit();

    // The page as it stands now: the rows added so far in place of the row template (before
    // fillPage, the template as read).
    QString text() const;

    // Writes text() followed by CR LF to `outputFile` in UTF-8 as OutputFile writes (a regular
    // file or a new name through a temporary file renamed over it only when the whole text was
    // written, a device or a FIFO written into, a link followed only where the kernel would let
    // this user follow it), so a failed write (a full disk, a file size limit) leaves an
    // earlier file as it was. Raises KrelvanError PathNotFound, PermissionDenied or
    // PathFileAccess (an empty name, a directory, a refused link, a failed write); the
    // description names the file and gives the system's reason.
    void write(const QString& outputFile) const;

    // A value as the page shows it: "&", "<", ">", '"' and "'" written as HTML entities.
    static QString HtmlText(const QString& value);

private:
    QString filledRow(const std::vector<ReportField>& rowFields);

    QString m_path;
    QString m_raw;         // the template as read
    bool m_filled = false; // fillPage has run
    std::vector<ReportField> m_pageFields;
    QString m_head;                   // filled page text before the row template
    QString m_row;                    // the row template, unfilled
    QString m_rows;                   // the filled copies so far
    QString m_tail;                   // filled page text after the row template
    std::unique_ptr<OutputFile> m_out; // the report being written, between begin and commit
    QByteArray m_pending; // rows made since the last write to m_out
    // The row template cut at its fields, for the row field names of the last row.
    std::vector<QString> m_rowFieldNames;
    std::shared_ptr<const std::vector<ReportRowPiece>> m_rowCut;
};
