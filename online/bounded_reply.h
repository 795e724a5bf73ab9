// Every reply the online services read comes through here, so that what a
// server sends costs no more than a set number of bytes, whatever it claims
// or however it is packed.
//
// Requests ask for the identity encoding. Qt's HTTP stack asks for gzip and
// deflate and inflates them on its own only when the request names no
// Accept-Encoding, and inflates without any bound; once the request names
// one, Qt hands the body over as sent. Every byte counted here is then a
// byte held, and a reply that is compressed anyway is refused before its
// body is read (or, where the caller takes the bytes as sent, kept as sent
// and never inflated).
//
// The body is taken piece by piece as it arrives, with Qt's own read buffer
// held to kReadBufferBytes, so the memory a reply costs is that buffer plus
// whatever the caller keeps of each piece.
//
// Thread contract: the reply's thread (the GUI thread here); nothing blocks.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkReply;
class QNetworkRequest;

namespace parlune::online {

// What Qt may hold of a reply's body that has not been read yet: beyond it
// Qt stops reading from the socket until the body is read.
inline constexpr qint64 kReadBufferBytes = 256 * 1024;

// Asks the server for the body as it is stored, and Qt not to inflate it.
void askForIdentityEncoding(QNetworkRequest& request);

enum class Encodings {
    IdentityOnly,  // a compressed reply is refused before its body is read
    TakenAsSent,   // the bytes are used as they come, compressed or not
};

// Takes each piece of the body; a non-empty return aborts the reply with
// that text as the reason.
using PieceSink = std::function<QString(const QByteArray& piece)>;

// Reads reply as it arrives and hands each piece to sink. Aborts the reply
// (finished() follows at once, with OperationCanceledError) when its headers
// declare a Content-Length above maxBytes or, with IdentityOnly, a
// Content-Encoding other than identity, or when more than maxBytes arrive.
// Call it right after the request is made and before connecting to the
// reply's finished(): the last piece then reaches sink before finished()
// reaches the caller.
void readBounded(QNetworkReply* reply, qint64 maxBytes, Encodings encodings, PieceSink sink);

// Why readBounded aborted reply; empty when it did not.
QString boundedReadRefusal(const QNetworkReply* reply);

}  // namespace parlune::online
