<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Localizable</name>
    <message>
        <source>YES</source>
        <translation>JA</translation>
    </message>
    <message>
        <source>NO</source>
        <translation>NEIN</translation>
    </message>
    <message>
        <source>Recents</source>
        <translation>Zuletzt gesucht</translation>
    </message>
    <message>
        <source>No Recents</source>
        <translation>Keine letzten Suchen</translation>
    </message>
    <message>
        <source>Clear Recents</source>
        <translation>Letzte Suchen löschen</translation>
    </message>
    <message>
        <source>A host name, domain or address cannot start with &quot;-&quot;: the tool would read it as an option.</source>
        <translation>Ein Hostname, eine Domain oder Adresse darf nicht mit &quot;-&quot; beginnen: das Werkzeug läse sie als Option.</translation>
    </message>
    <message>
        <source>A host name, domain or address cannot contain a line break, a tab or another control character.</source>
        <translation>Ein Hostname, eine Domain oder Adresse darf keinen Zeilenumbruch, keinen Tabulator und kein anderes Steuerzeichen enthalten.</translation>
    </message>
    <message>
        <source>Wait...</source>
        <translation>Bitte warten …</translation>
    </message>
    <message>
        <source>The output could not be read as text.</source>
        <translation>Die Ausgabe konnte nicht als Text gelesen werden.</translation>
    </message>
    <message>
        <source>Request </source>
        <translation>Anfrage </translation>
    </message>
    <message>
        <source> could not be sent: </source>
        <translation> konnte nicht gesendet werden: </translation>
    </message>
</context>
</TS>
