# The control's settings, in the order of its interface. Each entry makes a setter of Smtp
# (the public header), one of SmtpControl, and a property with its slot in the widget
# (control/SettingCode.cmake and component/PropertyCode.cmake write them at configure time):
#
#   smtp_setting(Name TYPE PublicParameter Rule field... [ENUM QtEnum] [SECRET] [ABOUT "line"...] [NOTE "text"])
#
# TYPE is text or path (std::string; the widget hands a path over in the file-system encoding),
# variant (Variant; text in the widget), number (std::int32_t; qint32 or the ENUM in the widget)
# or flag (bool). Rule (control/SettingRules.h) is what SmtpControl stores into the fields of
# Settings; the widget keeps what it was given, a number as the rule takes it. SECRET: the
# widget neither shows it in Designer, stores it in a form nor reads it back. ABOUT lines go
# before the public declaration, NOTE at its end.

smtp_setting_group(message)  # before AttachFiles
smtp_setting(TextContentType text StrType TrimmedUnlessBlank textContentType NOTE "stored trimmed; blank ignored")
smtp_setting(StyledTextContentType text StrType TrimmedUnlessBlank styledTextContentType
             NOTE "stored trimmed; blank ignored")
smtp_setting(TextCharSet text StrCharSet CharSetName textCharSet NOTE "a charset name, trimmed; others ignored")
smtp_setting(StyledTextCharSet text StrCharSet CharSetName styledTextCharSet NOTE "a charset name, trimmed; others ignored")
smtp_setting(ExtraHeaders text StrExtraHeaders UnlessBlank extraHeaders NOTE "stored as given; blank ignored")
smtp_setting(MessagePriority number LngPriority PriorityLevel priorityText ENUM Priority
             NOTE "<1 none, 1..4 kept, >=5 ignored")
smtp_setting(ReturnReceipt flag BoolReturn AsGiven returnReceipt)
smtp_setting(MailerName text StrMailerName AsGiven mailerName)
smtp_setting(EncodeType number LngType OneElseZero encodeFlag ENUM Encoding NOTE "1 x-uuencode, else base64")
smtp_setting(CarbonCopies text StrRecipients AsGiven carbonCopies NOTE "\";\"-separated, as MessageTo")
smtp_setting(BlindCarbonCopies text StrRecipients AsGiven blindCarbonCopies NOTE "\";\"-separated, as MessageTo")
smtp_setting(MailerVersion text StrMailerVersion AsGiven mailerVersion)
smtp_setting(MessageText variant VarMessage AsGiven messageText)
smtp_setting(MessageStyledText variant VarMessage AsGiven messageStyledText)
smtp_setting(MessageSubject text StrSubject AsGiven messageSubject)
smtp_setting(SenderName text StrName AsGiven senderName)
smtp_setting(MessageFrom text StrMailFrom AsGiven messageFrom)
smtp_setting(ReturnAddress text StrAddress AsGiven returnAddress)
smtp_setting(ReplyTo text StrReplyTo AsGiven replyTo
             ABOUT "The Reply-To header: a list as MessageTo takes it; none when blank."
             NOTE "\";\"-separated")
smtp_setting(ListUnsubscribe text StrUnsubscribe UnsubscribeList listUnsubscribe
             ABOUT "The List-Unsubscribe header (RFC 2369): a URL or mailto, or several separated by commas, each"
                   "in angle brackets; an https one adds List-Unsubscribe-Post: List-Unsubscribe=One-Click (RFC 8058)."
             NOTE "a value with a control character, a blank, \"<\" or \">\" is ignored; blank: none")
smtp_setting(DkimDomain text StrDomain Trimmed dkimDomain
             ABOUT "DKIM signing (RFC 6376), when DkimDomain, DkimSelector and DkimKey are all set: the signing"
                   "domain (d=), the selector (s=) and the private key, a PEM text or the path of a PEM file."
             NOTE "a DNS name, checked by the send request")
smtp_setting(DkimSelector text StrSelector Trimmed dkimSelector NOTE "a DNS name, checked by the send request")
smtp_setting(DkimKey text StrKey AsGiven dkimKey SECRET NOTE "RSA of 1024 bits and more, or Ed25519")
smtp_setting(DkimAlgorithm text StrAlgorithm DkimAlgorithmName dkimAlgorithm
             NOTE "\"rsa-sha256\" (default) or \"ed25519-sha256\"; others ignored")
smtp_setting(DkimHeaders text StrHeaders DkimHeaderNames dkimHeaders
             NOTE "field names separated by \":\" or \",\"; blank: the default list")
smtp_setting(DkimCanonicalization text StrCanonicalization DkimCanonicalizationTag dkimCanonicalization
             NOTE "header/body: \"relaxed/relaxed\" (default), \"simple/simple\", ...; others ignored")

smtp_setting_group(delivery)  # after AttachFiles
smtp_setting(MessageTo text StrRcptTo AsGiven envelopeTo headerTo
             ABOUT "The recipients, \";\"-separated, each an address or a display name and the address in angle"
                   "brackets (Bob <b@example.org>): the headers keep the names, the envelope takes the addresses."
             NOTE "\";\"-separated")
smtp_setting(ServerName text StrServerName AsGiven serverName)
smtp_setting(ServerPort number LngServerPort AnyNumber serverPort)
smtp_setting(LocalHostName text StrName HostName localHostName
             ABOUT "The name HELO or EHLO carries: a host name or an address literal (\"[192.0.2.1]\");"
                   "other values are ignored, the empty text goes back to the control's own choice.")
smtp_setting(SecurityMode number LngMode KnownSecurityMode securityMode ENUM Security
             ABOUT "Securing and authentication; with none of them set the dialogue is plain HELO."
             NOTE "SecurityModeConstants; others ignored")
smtp_setting(UserName text StrUser AsGiven userName NOTE "AUTH when not blank")
smtp_setting(Password text StrPassword AsGiven password SECRET)
smtp_setting(AccessToken text StrToken Trimmed accessToken SECRET
             ABOUT "An OAuth 2.0 bearer token (with UserName): XOAUTH2 or OAUTHBEARER, before PLAIN and LOGIN.")
smtp_setting(CertificateAuthority path StrPath Trimmed tls.caPath NOTE "a CA file or folder; blank: the system's")
smtp_setting(SkipCertificateCheck flag BoolSkip Negated tls.verify NOTE "for tests only")
smtp_setting(AuthWithoutTls flag BoolAllow AsGiven authWithoutTls NOTE "AUTH on a connection without TLS")
smtp_setting(ReplyTimeout number LngSeconds NotNegative connectTimeout commandTimeout dataTimeout dataBlockTimeout
             endOfDataTimeout ABOUT "Every wait for the server at once (the five below); 0 waits for ever; negative ignored.")
smtp_setting(ConnectTimeout number LngSeconds NotNegative connectTimeout
             ABOUT "How long each wait for the server may take, in seconds (RFC 5321, 4.5.3.2); 0 waits for ever,"
                   "negative values are ignored."
             NOTE "connect, greeting, TLS (300)")
smtp_setting(CommandTimeout number LngSeconds NotNegative commandTimeout NOTE "a command's reply (300)")
smtp_setting(DataTimeout number LngSeconds NotNegative dataTimeout NOTE "the 354 to DATA (120)")
smtp_setting(DataBlockTimeout number LngSeconds NotNegative dataBlockTimeout NOTE "each block of data written (180)")
smtp_setting(EndOfDataTimeout number LngSeconds NotNegative endOfDataTimeout NOTE "the message's reply (600)")
smtp_setting(StandardHeaders flag BoolStandard AsGiven standardHeaders
             ABOUT "A Message-ID header, and a subject that only looks like an encoded word sent encoded.")
smtp_setting(ExtendedHello flag BoolExtended AsGiven extendedHello
             ABOUT "The EHLO dialogue without TLS or AUTH, to use what the server offers (8BITMIME).")
smtp_setting(AllowPartialDelivery flag BoolAllow AsGiven allowPartialDelivery
             ABOUT "A recipient the server refuses no longer ends the send while another is accepted: the"
                   "message goes to the accepted ones, each refusal raises RecipientRefused, and the Outcome is"
                   "OutcomeAcceptedPartly.")
smtp_setting(DsnNotify text StrNotify DsnNotifyList dsnNotify
             ABOUT "Delivery status notifications (RFC 3461), asked for when the server offers DSN: \"NEVER\", or"
                   "any of \"SUCCESS\", \"FAILURE\" and \"DELAY\" separated by commas; blank leaves it to the"
                   "server. Other values are ignored."
             NOTE "upper case once stored")
smtp_setting(DsnReturn text StrReturn DsnReturnKind dsnReturn NOTE "\"FULL\" or \"HDRS\"; blank: the server's")
smtp_setting(DsnEnvelopeId text StrEnvelopeId DsnEnvelopeId dsnEnvelopeId NOTE "printable ASCII, at most 100")
smtp_setting(RequireTls flag BoolRequire AsGiven requireTls
             ABOUT "REQUIRETLS (RFC 8689): the message may only travel over TLS; the request fails before"
                   "MAIL FROM unless the connection has TLS with a checked certificate and the server offers it.")
smtp_setting(KeepConnection number LngSeconds NotNegative keepConnection
             ABOUT "Keeps the connection open this many seconds after each message, for the next request"
                   "to the same server with the same settings (no new connection, TLS handshake or AUTH);"
                   "0, the default, ends each message with QUIT. Negative values are ignored.")
