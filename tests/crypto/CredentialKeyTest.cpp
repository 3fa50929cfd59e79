/*
 * Checks how the credential key is found and judged: the variable's text is asked first, then the
 * first line of the key file in the tool directory. The outcome is a status together with a key,
 * which stays empty unless the status is Valid. The fixture supplies the directory and guards the
 * process's environment, while the loading test writes the key file anew for each row and hands
 * the loader the directory and the variable's text.
 */
#include "crypto/CredentialKey.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray kLowerKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const QByteArray kUpperKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

using Status = CredentialKey::Status;

// Each test gets an empty tool directory and the variable unset; whatever the
// variable held before is put back afterwards.
class CredentialKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so this
        // flag is what lets TearDown tell whether to set or to unset it.
        m_hadVariable = qEnvironmentVariableIsSet(kCredentialKeyVariable);
        m_savedVariable = qgetenv(kCredentialKeyVariable);
        qunsetenv(kCredentialKeyVariable);
        // This comes after the variable is saved because GoogleTest runs TearDown even when SetUp
        // fails fatally, and TearDown restores from the saved members.
        ASSERT_TRUE(m_toolDirectory.isValid());
    }
    void TearDown() override
    {
        if (m_hadVariable)
            qputenv(kCredentialKeyVariable, m_savedVariable);
        else
            qunsetenv(kCredentialKeyVariable);
    }

    QString toolDirectory() const { return m_toolDirectory.path(); }
    QString keyFilePath() const
    {
        return QDir(toolDirectory()).filePath(QString::fromLatin1(kCredentialKeyFileName));
    }

private:
    QTemporaryDir m_toolDirectory;
    bool m_hadVariable = false;
    QByteArray m_savedVariable;
};

TEST_F(CredentialKeyTest, NamesOfTheVariableAndTheFile)
{
    EXPECT_STREQ(kCredentialKeyVariable, "ZORVA_CREDENTIAL_KEY");
    EXPECT_STREQ(kCredentialKeyFileName, "credential.key");
}

TEST_F(CredentialKeyTest, ValidKeyIsExactly64HexDigits)
{
    struct Case
    {
        QByteArray text;
        bool valid;
    };
    // The rows with 64 characters but a blank among them show that the length alone does not
    // decide, and that this check, unlike the loading, trims nothing.
    const Case cases[] = {
        {kLowerKey, true},
        {kUpperKey, true},
        {kLowerKey.left(63), false},
        {kLowerKey + "0", false},
        {kLowerKey.left(63) + "g", false},
        {kLowerKey.left(31) + " " + kLowerKey.left(32), false},
        {" " + kLowerKey.left(63), false},
        {QByteArray(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isValidCredentialKey(c.text), c.valid) << c.text.constData();
}

TEST_F(CredentialKeyTest, LoadsFromTheVariableOrElseTheFile)
{
    // What lies at the key file's path: nothing, a file with the row's content, or a directory,
    // which cannot be read as a file whatever rights the user has.
    enum class File { None, Content, Directory };
    struct Case
    {
        const char *name;
        bool setVariable;
        QByteArray variable;
        File file;
        QByteArray fileContent;
        Status status;
        QByteArray key;
    };
    // A source that is blank after trimming counts as not given, while one with text in it decides
    // alone. So a variable of 63 digits is Invalid even beside a good file, and a variable of
    // three blanks leaves the choice to the file. In a file only the first line counts: a key on
    // the second line is Absent.
    const Case cases[] = {
        {"variable valid wins over file", true, kUpperKey, File::Content, kLowerKey, Status::Valid, kUpperKey},
        {"variable trimmed", true, "  " + kLowerKey + "\t", File::None, {}, Status::Valid, kLowerKey},
        {"variable invalid wins over file", true, kLowerKey.left(63), File::Content, kUpperKey, Status::Invalid,
         {}},
        {"variable blank falls back to file", true, "   ", File::Content, kLowerKey, Status::Valid, kLowerKey},
        {"variable empty falls back to file", true, "", File::Content, kUpperKey, Status::Valid, kUpperKey},
        {"file only", false, {}, File::Content, kLowerKey + "\n", Status::Valid, kLowerKey},
        {"file CRLF and trailing spaces", false, {}, File::Content, kUpperKey + "  \r\nsecond line\r\n",
         Status::Valid, kUpperKey},
        {"file first line only", false, {}, File::Content, "\n" + kLowerKey + "\n", Status::Absent, {}},
        {"file with byte order mark", false, {}, File::Content, "\xEF\xBB\xBF" + kLowerKey + "\r\n",
         Status::Valid, kLowerKey},
        {"file 63 digits", false, {}, File::Content, kLowerKey.left(63), Status::Invalid, {}},
        {"file 65 digits", false, {}, File::Content, kLowerKey + "a", Status::Invalid, {}},
        {"file non-hex character", false, {}, File::Content, "x" + kLowerKey.mid(1), Status::Invalid, {}},
        {"file blank", false, {}, File::Content, "  \r\n", Status::Absent, {}},
        {"missing file", false, {}, File::None, {}, Status::Absent, {}},
        {"unreadable file (a directory)", false, {}, File::Directory, {}, Status::Absent, {}},
        {"blank variable, missing file", true, " ", File::None, {}, Status::Absent, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one directory, and the row before may have left either a directory or a
        // file here. Each call clears one kind and does no harm when it finds the other or
        // nothing.
        QDir(keyFilePath()).removeRecursively();
        QFile::remove(keyFilePath());
        if (c.file == File::Content) {
            writeTextFile(keyFilePath(), c.fileContent);
        } else if (c.file == File::Directory) {
            ASSERT_TRUE(QDir().mkpath(keyFilePath()));
        }
        // The variable's text is passed in, so the environment itself is not set for any row. An
        // unset variable is passed as a null array, as qgetenv would return it.
        const CredentialKey key = loadCredentialKey(toolDirectory(), c.setVariable ? c.variable : QByteArray());
        EXPECT_EQ(int(key.status), int(c.status));
        EXPECT_EQ(key.key, c.key);
    }
}

} // namespace
