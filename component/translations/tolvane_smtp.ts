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
</TS>
