<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>tolvane::widgets::AboutPage</name>
    <message>
        <location filename="../AboutPage.cpp" line="+11"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Tolvane SMTP Control v%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tolvane::widgets::SmtpDesignerPlugin</name>
    <message>
        <location filename="../designer/SmtpDesignerPlugin.cpp" line="+16"/>
        <source>Tolvane SMTP Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Sends mail over SMTP without blocking the application: set the server, sender, recipients, texts and attachments, call SendMessage or SendMessageWithFiles, and follow the Status, PercentageSent, LastError and SendComplete signals. Invisible at run time.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tolvane::widgets::SmtpTaskMenu</name>
    <message>
        <location filename="../designer/SmtpTaskMenu.cpp" line="+8"/>
        <source>About Tolvane SMTP Control...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
