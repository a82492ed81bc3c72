/*
 * Implements the packaging machine's SOAP client. Each call fetches the WSDL, takes the namespace,
 * endpoint and SOAPAction of the GetPres/GetPresSoap binding from it, builds an envelope, posts
 * it, and reads either the operation's Result element or a Fault's faultstring. TIronClient::call
 * rejects an empty address, runs exchange through RunOnWebWorker and logs every failure; the three
 * operation methods only name the operation and its parameters. PackagingLightSlot and
 * PackagingReportIssued build a fresh client from IronBaseAddress on every call and turn a failed
 * answer into an exception. One deadline spans the WSDL fetch and the post together.
 */
#include "PackagingMachine.h"

#include "WebExchange.h"

#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/TransactionRule.h"
#include "host/WorkstationConfig.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <stdexcept>

namespace mzpy {

namespace {

// The envelope namespace: written with the prefix "soap", and the only namespace under which the
// parser accepts Body and Fault.
const char *const kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
// The WSDL SOAP-binding namespace. It tells soap:address and soap:operation apart from the WSDL's
// own binding and operation elements, which have the same local names.
const char *const kSoapBinding = "http://schemas.xmlsoap.org/wsdl/soap/";
const QString kService = QStringLiteral("包药机服务");

// What the service description says about the port the client binds to.
struct Binding {
    // ns is the WSDL targetNamespace, endpoint is the soap:address location of the chosen port,
    // and binding is the port's binding name without its prefix.
    QString ns, endpoint, binding;
    QHash<QString, QString> actions;  // operation -> SOAPAction
};

// Reads an attribute by its local name; an absent attribute gives an empty string.
QString attr(const QXmlStreamReader &x, const char *name)
{
    return x.attributes().value(QLatin1String(name)).toString();
}

// Drops the prefix up to the first colon, so "tns:GetPresSoap" becomes "GetPresSoap"; a name
// without a colon comes back unchanged.
QString localName(const QString &qname)
{
    const int colon = qname.indexOf(QLatin1Char(':'));
    return colon < 0 ? qname : qname.mid(colon + 1);
}

// Finds service GetPres / port GetPresSoap and its binding's actions.
bool parseWsdl(const QByteArray &wsdl, Binding &b)
{
    // The WSDL is read in a single streaming pass. Actions are gathered for every binding because
    // the binding may come before or after the service that names it; the port's binding is only
    // looked up once the pass is complete.
    QXmlStreamReader x(wsdl);
    // These track whether the reader is inside the GetPres service and its GetPresSoap port, so
    // only that port's soap:address is taken.
    bool inService = false, inPort = false;
    // These hold the enclosing binding and operation names so that a nested soap:operation is
    // filed as operation -> soapAction under its binding. A portType operation also sets
    // `operation`, but the binding's own operation element overwrites it before any soap:operation
    // is seen.
    QString bindingName, operation;
    QHash<QString, QHash<QString, QString>> actionsByBinding;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const QStringView name = x.name();
            // Only the first definitions element sets the namespace.
            if (name == QLatin1String("definitions") && b.ns.isEmpty())
                b.ns = attr(x, "targetNamespace");
            else if (name == QLatin1String("service"))
                inService = attr(x, "name") == QLatin1String("GetPres");
            else if (name == QLatin1String("port") && inService && attr(x, "name") == QLatin1String("GetPresSoap")) {
                inPort = true;
                // For example, binding="tns:GetPresSoap" is stored as "GetPresSoap" to match the
                // binding's unprefixed name attribute.
                b.binding = localName(attr(x, "binding"));
            } else if (name == QLatin1String("address") && inPort && x.namespaceUri() == QLatin1String(kSoapBinding))
                b.endpoint = attr(x, "location");
            else if (name == QLatin1String("binding") && x.namespaceUri() != QLatin1String(kSoapBinding))
                bindingName = attr(x, "name");
            else if (name == QLatin1String("operation") && x.namespaceUri() != QLatin1String(kSoapBinding))
                operation = attr(x, "name");
            else if (name == QLatin1String("operation") && x.namespaceUri() == QLatin1String(kSoapBinding)
                     && !bindingName.isEmpty())
                actionsByBinding[bindingName].insert(operation, attr(x, "soapAction"));
        } else if (x.isEndElement()) {
            // End tags close each scope. Clearing bindingName stops a later soap:operation from
            // being filed under a binding it is not in.
            if (x.name() == QLatin1String("service"))
                inService = false;
            else if (x.name() == QLatin1String("port"))
                inPort = false;
            else if (x.name() == QLatin1String("binding") && x.namespaceUri() != QLatin1String(kSoapBinding))
                bindingName.clear();
        }
    }
    // Without an endpoint or a namespace there is nothing to call. Missing actions are no failure:
    // exchange falls back to namespace + operation.
    if (x.hasError() || b.endpoint.isEmpty() || b.ns.isEmpty())
        return false;
    // A binding with no recorded actions gives an empty hash.
    b.actions = actionsByBinding.value(b.binding);
    return true;
}

// For example, GetLED with presno and windowno gives Envelope/Body/GetLED/{presno, windowno}, all
// in the service namespace. The operation and parameter elements are unprefixed because of the
// default namespace declared just before them.
QByteArray envelope(const QString &ns, const QString &operation, const QList<QPair<QString, QString>> &params)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(QLatin1String(kSoapEnv), QStringLiteral("soap"));
    w.writeStartElement(QLatin1String(kSoapEnv), QStringLiteral("Envelope"));
    w.writeStartElement(QLatin1String(kSoapEnv), QStringLiteral("Body"));
    w.writeDefaultNamespace(ns);
    w.writeStartElement(ns, operation);
    for (const auto &p : params)
        w.writeTextElement(ns, p.first, p.second);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// The operation's result element, or a Fault's faultstring.
IronAnswer parseAnswer(const QByteArray &body, const QString &operation)
{
    // Only start elements matter. A Fault marks the answer as a fault; a result element counts
    // only after the envelope Body and without a fault. A structured result is flattened to its
    // text. Both texts are trimmed and cut to 500 characters.
    IronAnswer a;
    QXmlStreamReader x(body);
    const QString resultName = operation + QStringLiteral("Result");
    bool fault = false, sawBody = false;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == QLatin1String("Body") && x.namespaceUri() == QLatin1String(kSoapEnv))
            sawBody = true;
        else if (x.name() == QLatin1String("Fault") && x.namespaceUri() == QLatin1String(kSoapEnv))
            fault = true;
        else if (fault && x.name() == QLatin1String("faultstring")) {
            // A faultstring ends the scan at once, with ok still false and the fault text as the
            // error.
            a.error = x.readElementText().trimmed().left(500);
            return a;
        } else if (sawBody && !fault && x.name() == resultName) {
            a.result = x.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().left(500);
            a.ok = !x.hasError();
            break;
        }
    }
    // This fixed text marks "no result element or unreadable XML"; exchange compares against it to
    // recognise a 500 answer that carries no SOAP Fault.
    if (!a.ok)
        a.error = QStringLiteral("包药机服务返回内容无法识别");
    return a;
}

// The whole exchange of one call, on the worker thread.
IronAnswer exchange(const QString &base, const QString &operation, const QList<QPair<QString, QString>> &params,
                    int timeoutMs)
{
    // One deadline is created for the whole exchange, so the WSDL fetch and the post together stay
    // within timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    // The manager is created on the worker thread that runs this exchange, so its replies are
    // handled there.
    QNetworkAccessManager manager;
    QNetworkRequest wsdlRequest{QUrl(base + QStringLiteral("Service.asmx?wsdl"))};
    const WebReply wsdl = WebSend(manager, wsdlRequest, nullptr, deadline, timeoutMs, kService);
    IronAnswer a;
    if (!wsdl.error.isEmpty()) {
        a.error = wsdl.error;
        a.unreachable = wsdl.unreachable;
        return a;
    }
    Binding binding;
    // The WSDL was received but holds no usable GetPres port; this failure is not marked
    // unreachable.
    if (!parseWsdl(wsdl.body, binding)) {
        a.error = QStringLiteral("包药机服务描述无法识别(没有GetPres服务)");
        return a;
    }
    QNetworkRequest request{QUrl(binding.endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=utf-8"));
    // This uses the WSDL's soapAction for the operation if one is recorded, otherwise the
    // namespace followed by the operation name, e.g. a namespace ending in "/" plus "GetLED".
    const QString action = binding.actions.value(operation, binding.ns + operation);
    // The action is sent in double quotes.
    request.setRawHeader("SOAPAction", QByteArray("\"") + action.toUtf8() + QByteArray("\""));
    const QByteArray body = envelope(binding.ns, operation, params);
    // a SOAP Fault comes as 500 with an envelope
    const WebReply answer = WebSend(manager, request, &body, deadline, timeoutMs, kService, 500);
    if (!answer.error.isEmpty()) {
        a.error = answer.error;
        a.unreachable = answer.unreachable;
        return a;
    }
    // parseAnswer replaces the whole answer, so a successful parse starts from a cleared
    // unreachable flag.
    a = parseAnswer(answer.body, operation);
    // a 500 that is no SOAP Fault is the server's own error
    if (!a.ok && answer.status != 200 && a.error == QStringLiteral("包药机服务返回内容无法识别"))
        a.error = QStringLiteral("包药机服务返回HTTP ") + QString::number(answer.status);
    return a;
}

}  // namespace

QString NormalisedIronAddress(const QString &address)
{
    QString a = address.trimmed();
    if (a.isEmpty())
        return a;
    if (!a.contains(QStringLiteral("://")))
        a = QStringLiteral("http://") + a;
    if (!a.endsWith(QLatin1Char('/')))
        a += QLatin1Char('/');
    return a;
}

QString IronBaseAddress()
{
    // The system parameter wins over the workstation's IRON_IP whenever it holds anything but
    // blanks.
    QString a = GetSysParam(QStringLiteral("MZPY_IRONJKIP"), QString()).trimmed();
    if (a.isEmpty())
        a = Config().IRON_IP;
    return NormalisedIronAddress(a);
}

bool PackagingMachineOn(int departmentId)
{
    return InCommaList(GetSysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("0")), QString::number(departmentId))
        && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
}

// A zero or negative timeout falls back to the outside-call limit read at construction.
TIronClient::TIronClient(const QString &base, int timeoutMs)
    : m_base(base), m_timeoutMs(timeoutMs > 0 ? timeoutMs : OutsideTimeoutMs())
{
}

IronAnswer TIronClient::call(const QString &operation, const QList<QPair<QString, QString>> &params)
{
    EnterOutsideCall(QStringLiteral("包药机"));
    IronAnswer answer;
    // With no address nothing is sent. The answer is marked unreachable and logged the same way as
    // any other failure.
    if (m_base.isEmpty()) {
        answer.error = QStringLiteral("包药机服务地址未设置");
        answer.unreachable = true;
        WriteInterfaceLog(QStringLiteral("包药机"), operation + QStringLiteral(":") + answer.error);
        return answer;
    }
    // The members are copied into the lambda by value. answer is captured by reference and filled
    // on the worker; the caller waits for that, as the header describes.
    const QString base = m_base;
    const int timeoutMs = m_timeoutMs;
    RunOnWebWorker([&answer, base, operation, params, timeoutMs] { answer = exchange(base, operation, params, timeoutMs); });
    // Only failures are logged; successful calls leave no interface log line.
    if (!answer.ok)
        WriteInterfaceLog(QStringLiteral("包药机"), operation + QStringLiteral(":") + answer.error);
    return answer;
}

IronAnswer TIronClient::GetPreint(const QString &presno, const QString &windowno)
{
    // Parameter names are sent exactly as written, and XML element names are case-sensitive
    // ("Presno" here, "presno" in GetLED).
    return call(QStringLiteral("GetPreint"), {{QStringLiteral("Presno"), presno}, {QStringLiteral("windowno"), windowno}});
}

IronAnswer TIronClient::GetLED(const QString &presno, const QString &windowno)
{
    return call(QStringLiteral("GetLED"), {{QStringLiteral("presno"), presno}, {QStringLiteral("windowno"), windowno}});
}

IronAnswer TIronClient::GetPresStatus(const QString &presno, const QDateTime &presTime, const QString &windiwNo,
                                      const QString &patientId)
{
    // PresTime is sent as local date and time without milliseconds or zone, with a literal "T"
    // between date and time.
    return call(QStringLiteral("GetPresStatus"),
                {{QStringLiteral("Presno"), presno},
                 {QStringLiteral("PresTime"), presTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                 {QStringLiteral("WindiwNo"), windiwNo},
                 {QStringLiteral("PatientID"), patientId}});
}

namespace {
// The error text goes into the exception as its std::string conversion.
void raiseOnFailure(const IronAnswer &a)
{
    if (!a.ok)
        throw std::runtime_error((QStringLiteral("包药机服务调用失败:") + a.error).toStdString());
}
}  // namespace

void PackagingLightSlot(const QString &byjjk, const QString &windowName)
{
    // A new client per call re-reads the address and timeout each time.
    raiseOnFailure(TIronClient(IronBaseAddress()).GetLED(byjjk, windowName));
}

void PackagingReportIssued(const QString &presNo, const QDateTime &presTime, const QString &windowName,
                           const QString &patientId)
{
    raiseOnFailure(TIronClient(IronBaseAddress()).GetPresStatus(presNo, presTime, windowName, patientId));
}

}  // namespace mzpy
