// The packaging machine's web service. Each prescription goes received
// (GetPreint) -> lit (GetLED), both keyed by the machine's number; the issue
// report (GetPresStatus) names it by the workstation's PresNO, so the
// machine keeps that key beside it and answers the report by PresNO.
#include "PeerServer.h"

#include <QXmlStreamReader>

namespace hispeers {

namespace {

// Requests whose operation element is in any other namespace get a SOAP fault from the party's
// answer.
const char *const kNs = "http://tempuri.org/";
const char *const kEnv = "http://schemas.xmlsoap.org/soap/envelope/";

// Builds the description for the four operations. Each gets an In and an Out message, a port-type
// operation and a document/literal binding whose soapAction is the namespace followed by the
// operation name. The address is built from the Host header the client sent, so it names the host
// and port the client reached. With withService false the service is named Service1 instead of
// GetPres; garbage_kind=wsdl produces this.
QByteArray wsdl(const QByteArray &host, bool withService)
{
    const QByteArray location = "http://" + host + "/iron/Service.asmx";
    QByteArray ops;
    QByteArray messages;
    QByteArray binding;
    for (const char *op : {"HelloIron", "GetPresStatus", "GetPreint", "GetLED"}) {
        const QByteArray o(op);
        messages += "<wsdl:message name=\"" + o + "SoapIn\"><wsdl:part name=\"parameters\" element=\"tns:" + o
                  + "\"/></wsdl:message><wsdl:message name=\"" + o
                  + "SoapOut\"><wsdl:part name=\"parameters\" element=\"tns:" + o + "Response\"/></wsdl:message>";
        ops += "<wsdl:operation name=\"" + o + "\"><wsdl:input message=\"tns:" + o
             + "SoapIn\"/><wsdl:output message=\"tns:" + o + "SoapOut\"/></wsdl:operation>";
        binding += "<wsdl:operation name=\"" + o + "\"><soap:operation soapAction=\"http://tempuri.org/" + o
                 + "\" style=\"document\"/><wsdl:input><soap:body use=\"literal\"/></wsdl:input><wsdl:output><soap:body "
                   "use=\"literal\"/></wsdl:output></wsdl:operation>";
    }
    const QByteArray service = withService ? QByteArray("GetPres") : QByteArray("Service1");
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<wsdl:definitions xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
           "xmlns:tns=\"http://tempuri.org/\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
           "targetNamespace=\"http://tempuri.org/\">"
         + messages + "<wsdl:portType name=\"GetPresSoap\">" + ops
         + "</wsdl:portType><wsdl:binding name=\"GetPresSoap\" type=\"tns:GetPresSoap\"><soap:binding "
           "transport=\"http://schemas.xmlsoap.org/soap/http\"/>"
         + binding + "</wsdl:binding><wsdl:service name=\"" + service
         + "\"><wsdl:port name=\"GetPresSoap\" binding=\"tns:GetPresSoap\"><soap:address location=\"" + location
         + "\"/></wsdl:port></wsdl:service></wsdl:definitions>";
}

QByteArray envelope(const QByteArray &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         + inner + "</soap:Body></soap:Envelope>";
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Builds a 200 document/literal reply; for GetLED and "1" the body holds GetLEDResponse with a
// GetLEDResult of 1. The result is HTML-escaped and UTF-8 encoded. With withResult false the
// Result element is left out and the response element stays empty.
PeerAnswer soapAnswer(const QString &operation, const QString &result, bool withResult = true)
{
    PeerAnswer a;
    a.contentType = "text/xml; charset=utf-8";
    const QByteArray op = operation.toUtf8();
    a.body = envelope("<" + op + "Response xmlns=\"http://tempuri.org/\">"
                      + (withResult ? "<" + op + "Result>" + escaped(result) + "</" + op + "Result>" : QByteArray())
                      + "</" + op + "Response>");
    return a;
}

// Carries HTTP status 500, with the message escaped as a result is.
PeerAnswer fault(const QString &text)
{
    PeerAnswer a;
    a.status = 500;
    a.contentType = "text/xml; charset=utf-8";
    a.body = envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + escaped(text)
                      + "</faultstring></soap:Fault>");
    return a;
}

// The operation and its parameters in the order they came, or nothing.
void describeSoap(const PeerRequest &request, QJsonObject &record)
{
    // A GET can only fetch the description (the ?wsdl query is never looked at), so it is recorded
    // as the pseudo-operation wsdl, which the listing counts instead of printing.
    if (request.method == "GET") {
        record.insert(QStringLiteral("operation"), QStringLiteral("wsdl"));
        return;
    }
    record.insert(QStringLiteral("soapAction"), QString::fromUtf8(request.header("soapaction")));
    QXmlStreamReader x(request.body);
    // Envelope is depth 1 and Body depth 2, so the first element at depth 3 is taken as the
    // operation and opDepth becomes 3; its children at depth 4 are the parameters.
    int depth = 0, opDepth = -1;
    QJsonArray params;
    QString op, ns;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            ++depth;
            if (opDepth < 0 && depth == 3 && x.name() != QLatin1String("Header")) {
                opDepth = depth;
                op = x.name().toString();
                ns = x.namespaceUri().toString();
            } else if (opDepth > 0 && depth == opDepth + 1) {
                const QString name = x.name().toString();
                // readElementText consumes the parameter's end element, so the depth is lowered
                // here, because the end-element branch never sees that element.
                const QString value = x.readElementText();
                --depth;
                params.append(QJsonArray{name, value});
            }
        } else if (x.isEndElement()) {
            --depth;
        }
    }
    record.insert(QStringLiteral("operation"), op);
    record.insert(QStringLiteral("namespace"), ns);
    record.insert(QStringLiteral("params"), params);
    // Whatever was gathered before a parse error is kept, with the error text added beside it.
    if (x.hasError())
        record.insert(QStringLiteral("xmlError"), x.errorString());
}

// Returns the first parameter whose name matches exactly, case included, or an empty string when
// there is none.
QString param(const QJsonObject &record, const QString &name)
{
    for (const QJsonValue &p : record.value(QStringLiteral("params")).toArray())
        if (p.toArray().at(0).toString() == name)
            return p.toArray().at(1).toString();
    return QString();
}

}  // namespace

void addIronParty(PeerServer &server)
{
    Party iron;
    iron.name = QStringLiteral("iron");
    iron.caption = QStringLiteral("包药机");
    iron.describe = describeSoap;
    // The answer lambda is kept in the server it points to, so the pointer does not outlive the
    // server.
    PeerServer *srv = &server;
    iron.answer = [srv](const PeerRequest &request, const PartySettings &s, const QJsonObject &record) {
        // Only modes the server leaves to the party reach here: ok without an answer key, refuse,
        // garbage of a kind other than bytes, and any unrecognised mode.
        const QString kind = s.ini.value(QStringLiteral("garbage_kind"));
        const bool garbage = s.mode == QLatin1String("garbage");
        if (request.method == "GET") {
            PeerAnswer a;
            a.contentType = "text/xml; charset=utf-8";
            // A GET gets the description in every mode that reaches the party, refuse included.
            a.body = wsdl(request.header("host"), !(garbage && kind == QLatin1String("wsdl")));
            return a;
        }
        const QString op = record.value(QStringLiteral("operation")).toString();
        // The namespace is checked before noresult and refuse, so a malformed request always gets
        // a fault.
        if (record.value(QStringLiteral("namespace")).toString() != QLatin1String(kNs) || op.isEmpty())
            return fault(QStringLiteral("无法识别的请求"));
        if (garbage && kind == QLatin1String("noresult"))
            return soapAnswer(op, QString(), false);
        if (s.mode == QLatin1String("refuse"))
            return soapAnswer(op, QStringLiteral("0"));
        // The server shares this memory with its other parties, so the iron: and iron-presno:
        // prefixes keep these keys apart.
        auto &memory = srv->memory();
        if (op == QLatin1String("GetPreint")) {
            const QString no = param(record, QStringLiteral("Presno"));
            if (no.isEmpty())
                return fault(QStringLiteral("处方号为空"));
            // Sending the same number again puts a lit prescription back to received.
            memory.insert(QStringLiteral("iron:") + no, QStringLiteral("received"));
            return soapAnswer(op, QStringLiteral("1"));
        }
        if (op == QLatin1String("GetLED")) {
            const QString no = param(record, QStringLiteral("presno"));
            const QString key = QStringLiteral("iron:") + no;
            // A number never received answers 0 and stores nothing; one already lit stays lit and
            // answers 1 again.
            if (!memory.contains(key))
                return soapAnswer(op, QStringLiteral("0"));
            memory.insert(key, QStringLiteral("lit"));
            return soapAnswer(op, QStringLiteral("1"));
        }
        if (op == QLatin1String("GetPresStatus")) {
            const QString presNo = param(record, QStringLiteral("Presno"));
            // Stored under the PresNO even when it is empty, and answered 1 either way.
            memory.insert(QStringLiteral("iron-presno:") + presNo, QStringLiteral("fetched"));
            return soapAnswer(op, QStringLiteral("1"));
        }
        if (op == QLatin1String("HelloIron"))
            return soapAnswer(op, QStringLiteral("Hello Iron"));
        // An unknown operation in the right namespace gets a fault naming it.
        return fault(QStringLiteral("未知操作:") + op);
    };
    server.addParty(iron);
    // Both methods on the one path go to this party. The query is cut off before routing, so
    // Service.asmx?wsdl arrives on the GET route.
    const Route route = [](const PeerRequest &, PeerAnswer *) { return QStringLiteral("iron"); };
    server.addRoute("GET", "/iron/Service.asmx", route);
    server.addRoute("POST", "/iron/Service.asmx", route);
}

}  // namespace hispeers
