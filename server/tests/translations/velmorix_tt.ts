<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tt">
<context>
    <name>velmorix</name>
    <message>
        <source>Operation failed or undefined error</source>
        <translation>tt: the operation failed</translation>
    </message>
</context>
</TS>
