// Every public Qt header, as a program compiled with QT_NO_KEYWORDS includes them: it
// builds only while they say Q_SIGNALS, Q_SLOTS and Q_EMIT, never signals, slots or emit.
#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/SmtpClient.h>
#include <tolvane/smtp/SmtpConstants.h>
#include <tolvane/smtp/SmtpWidget.h>

#ifndef QT_NO_KEYWORDS
#error "compile this file with QT_NO_KEYWORDS"
#endif
