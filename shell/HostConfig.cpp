/*
 * Reads the host's INI-style configuration into a HostConfig and turns it into the GBK-encoded
 * parameter record handed to the module. loadHostConfig reads the file and passes the bytes to
 * parseHostConfig. The parser walks the lines section by section, filling typed fields or
 * name/value lists. It collects each anomaly in config.problems instead of stopping.
 * exampleHostConfig and writeExampleHostConfig produce a starter file. HostParamsRecord copies a
 * parsed HostConfig into C-style structs whose string pointers all point into GBK byte arrays it
 * owns, so the record must outlive every use of those pointers.
 */
#include "HostConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QSysInfo>

namespace shell {

// The strings HostParamsRecord passes on and the Login.ini text are encoded through this; the
// encoder's error state is not consulted.
QByteArray toGbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Counterpart for bytes arriving in the module's messages and for configuration files that did not
// decode as UTF-8.
QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

// Only the first login setting with section PRINTER and key PRINTMODE (any letter case) counts.
// "P", "V" or "D" are returned as written, and the value comparison is case-sensitive. Anything
// else falls back to "P", for example "v" or an empty value, as does a configuration without such
// an entry.
QString HostConfig::printMode() const
{
    for (const LoginSettingEntry &e : loginSettings) {
        if (e.section.compare(QLatin1String("PRINTER"), Qt::CaseInsensitive) == 0
            && e.key.compare(QLatin1String("PRINTMODE"), Qt::CaseInsensitive) == 0) {
            if (e.value == QLatin1String("P") || e.value == QLatin1String("V")
                || e.value == QLatin1String("D"))
                return e.value;
            return QStringLiteral("P");
        }
    }
    return QStringLiteral("P");
}

namespace {

// None means no header has been seen yet. Unknown marks a bad or unrecognised header, so the key
// lines under it are skipped silently instead of each raising its own problem.
enum class Section { None, Operator, Department, Host, UserOptions, SysParams1, SysParams2, Rights, Login, Unknown };

// Trims and upper-cases first, so " yes " fails but " true " succeeds. On failure it returns false
// and leaves *value as it was.
bool parseFlag(const QString &text, bool *value)
{
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("1") || t == QLatin1String("Y") || t == QLatin1String("TRUE")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("0") || t == QLatin1String("N") || t == QLatin1String("FALSE")) {
        *value = false;
        return true;
    }
    return false;
}

}  // namespace

// Never fails. Each bad line is recorded as "file:line: ..." and parsing goes on, so the caller
// always gets a config, with defaults for whatever the file lacks. The machine name is preset to
// the local host name before any line is read.
HostConfig parseHostConfig(const QByteArray &bytes, const QString &fileName)
{
    HostConfig config;
    config.machineName = QSysInfo::machineHostName();

    // UTF-8 is tried first and GBK only when decoding reports an error; pure ASCII content decodes
    // the same either way, so the fallback note appears only for files with non-ASCII bytes that
    // are not valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        config.problems << QStringLiteral("%1: 文件不是 UTF-8 编码，已按 GBK 读取").arg(fileName);
        text = fromGbk(bytes);
    }
    // Drops a leading U+FEFF, in case the decoder left one, so the first header still starts with
    // '['.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    Section section = Section::None;
    QString loginSection;
    // Splitting on '\n' and then trimming also strips the '\r' of CRLF files. Reported line
    // numbers are i + 1 and count blank and comment lines too.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // "[]" (size 2) and "[Host" are both rejected; the section becomes Unknown so its
            // lines are ignored rather than landing in the previous section.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                config.problems << QStringLiteral("%1: 节名不完整: %2").arg(where, line);
                section = Section::Unknown;
                continue;
            }
            // Header names are trimmed and compared upper-cased, so "[ host ]" selects Host.
            const QString name = line.mid(1, line.size() - 2).trimmed();
            const QString upper = name.toUpper();
            if (upper == QLatin1String("OPERATOR"))
                section = Section::Operator;
            else if (upper == QLatin1String("DEPARTMENT"))
                section = Section::Department;
            else if (upper == QLatin1String("HOST"))
                section = Section::Host;
            else if (upper == QLatin1String("USEROPTIONS"))
                section = Section::UserOptions;
            else if (upper == QLatin1String("SYSPARAMS1"))
                section = Section::SysParams1;
            else if (upper == QLatin1String("SYSPARAMS2"))
                section = Section::SysParams2;
            else if (upper == QLatin1String("RIGHTS"))
                section = Section::Rights;
            else if (upper.startsWith(QLatin1String("LOGIN/")) && !name.mid(6).trimmed().isEmpty()) {
                // The name after "Login/" keeps its case, e.g. "[Login/Printer]" stores "Printer",
                // which printMode still matches case-insensitively. An empty name such as "[Login/
                // ]" goes to the unknown branch instead.
                section = Section::Login;
                loginSection = name.mid(6).trimmed();
            } else {
                config.problems << QStringLiteral("%1: 未知的节 [%2]，其中各行被忽略").arg(where, name);
                section = Section::Unknown;
            }
            continue;
        }
        // Only the first '=' splits, so "A=x=y" gives value "x=y". eq <= 0 rejects lines without
        // '=' and lines with an empty key such as "=5". Nothing after '=' is treated as a comment,
        // so "N;N" stays whole.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            config.problems << QStringLiteral("%1: 不是 键=值 格式: %2").arg(where, line);
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const QString ukey = key.toUpper();

        // On a non-integer such as "12a" the target keeps its earlier value (the default or a
        // previous line) and a problem is logged.
        auto readInt = [&](int *target) {
            bool ok = false;
            const int v = value.toInt(&ok);
            if (ok)
                *target = v;
            else
                config.problems << QStringLiteral("%1: %2 不是整数: %3").arg(where, key, value);
        };
        auto unknownKey = [&]() {
            config.problems << QStringLiteral("%1: 未知的键 %2").arg(where, key);
        };

        // In Operator, Department and Host, keys are case-insensitive and a repeated key
        // overwrites the earlier one. In the list sections keys keep their case and duplicates are
        // all appended in file order.
        switch (section) {
        case Section::None:
            config.problems << QStringLiteral("%1: 键 %2 不在任何节中").arg(where, key);
            break;
        case Section::Unknown:
            break;
        case Section::Operator:
            if (ukey == QLatin1String("ID"))
                readInt(&config.operatorId);
            else if (ukey == QLatin1String("CARDNO"))
                config.operatorCardNo = value;
            else if (ukey == QLatin1String("NAME"))
                config.operatorName = value;
            else
                unknownKey();
            break;
        case Section::Department:
            if (ukey == QLatin1String("ID"))
                readInt(&config.departmentId);
            else if (ukey == QLatin1String("NAME"))
                config.departmentName = value;
            else
                unknownKey();
            break;
        // An empty "MachineName=" restores the local host name rather than clearing it.
        case Section::Host:
            if (ukey == QLatin1String("SYSTEMCODE"))
                config.systemCode = value;
            else if (ukey == QLatin1String("HOSPITALID"))
                config.hospitalId = value;
            else if (ukey == QLatin1String("MACHINENAME"))
                config.machineName = value.isEmpty() ? QSysInfo::machineHostName() : value;
            else if (ukey == QLatin1String("REPORTCONTEXT"))
                readInt(&config.reportContext);
            else
                unknownKey();
            break;
        case Section::UserOptions:
            config.userOptions.append({key, value});
            break;
        case Section::SysParams1:
            config.sysParams1.append({key, value});
            break;
        case Section::SysParams2:
            config.sysParams2.append({key, value});
            break;
        // "TfrmA.btnB=1,0" yields form class TfrmA, control btnB, visible true, enabled false.
        // Only the first '.' splits, so a control name may itself contain dots. A key with the dot
        // first or last, or a value without exactly two comma fields, is rejected whole.
        case Section::Rights: {
            const int dot = key.indexOf(QLatin1Char('.'));
            const QStringList flags = value.split(QLatin1Char(','));
            RightEntry r;
            if (dot <= 0 || dot == key.size() - 1 || flags.size() != 2
                || !parseFlag(flags.at(0), &r.visible) || !parseFlag(flags.at(1), &r.enabled)) {
                config.problems << QStringLiteral("%1: 权限行应写成 窗体类名.控件名=可见,可用 (1/0): %2")
                                       .arg(where, line);
                break;
            }
            r.formClassName = key.left(dot).trimmed();
            r.controlName = key.mid(dot + 1).trimmed();
            config.rights.append(r);
            break;
        }
        case Section::Login:
            // Entries are kept in file order under the most recent [Login/...] header; repeated
            // keys are not merged.
            config.loginSettings.append({loginSection, key, value});
            break;
        }
    }
    return config;
}

// An unreadable file still yields a complete default config, parsed from empty bytes so the
// machine name is set. The OS error text is added as a problem.
HostConfig loadHostConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        HostConfig config = parseHostConfig(QByteArray(), path);
        config.problems << QStringLiteral("%1: 配置文件无法读取 (%2)，使用默认值").arg(path, file.errorString());
        return config;
    }
    return parseHostConfig(file.readAll(), path);
}

// The sample is UTF-8, so parsing it adds no GBK fallback note. It touches every recognised
// section; its only Rights line is commented out, so the sample yields no rights entries.
QByteArray exampleHostConfig()
{
    return QStringLiteral(
R"(; 门诊配药演示宿主的配置文件 (UTF-8)
;
; 宿主把这里的内容作为宿主参数记录交给 DLL_MZPY_KTRB 模块。
; 以 ; 或 # 开头的行是注释。值按原样读取，不需要引号：
; "N;N"、"1;drop,delete"、"D:\His" 都是完整的值。
; 改动后重新启动宿主生效。

[Operator]
; 操作员: 工号、卡号、姓名 (与演示医院的员工表一致: 配药界面按 姓名|卡号 选中核对人)
Id=1001
CardNo=K1001
Name=张明

[Department]
; 药房: 部门编号 (BM_BMBM00.BMBH00) 和名称
Id=101
Name=门诊西药房

[Host]
SystemCode=YF
HospitalId=1001
; 本机机器名; 留空用本机的主机名
MachineName=
ReportContext=0

[UserOptions]
; 用户选项: 名称=值
RTNRUM=100
IPTDRT=N
FZSRF0=拼音码
XT_USEBACKCOLOR=N

[SysParams1]
; 第一张系统参数表: 名称=值 (值为空的项视为没有)
YF_WZTCAJK=N;N
XT_SQLPLUSSECURLEVEL=0

[SysParams2]
; 第二张系统参数表: 第一张表里没有或为空时才查这里
; 语音播报 (Speak): 配药界面的"语音"默认勾选
MZPY_MZPYYYTS=Y
; 待取药处方提醒: 1 配药后, 2 发药后, 3 发药后只提醒当天的处方, 0 不提醒
MZPY_PYHTSWFYCF=2
; 过敏史来源: 1 病人过敏记录, 0 门诊病历 (按挂号号), 2 同 0 但无记录时显示"无过敏史"
MZPY_YFMZBRGMSQZ=1
; 诊疗记录按钮: 第一段 Y 显示; 第二段 1 在宿主浏览器页打开, 其他用系统浏览器打开 "地址+病人号"
YF_ZYBYSFSXZLJL=Y,1
; 诊疗记录服务地址 (演示: 没有服务在此监听, 浏览器页只显示地址)
SQSF_ZLJLDZ=http://127.0.0.1:8090/zljl
; 360患者视图: 地址|方式 (1 宿主浏览器页, 2 内嵌浏览器, 3 系统浏览器, 4 令牌单点登录, 5 内嵌浏览器病历, N 未开通)
YJ_Medicalinfo=http://127.0.0.1:8090/360|1

[Rights]
; 功能权限: 窗体类名.控件名=可见,可用 (1 或 0)，按顺序应用
; TfrmPY_MZPYXT.btnFY=1,0

; 登录设置: 每个节 [Login/节名] 下写 键=值
[Login/PRINTER]
; 打印方式: P 打印, V 预览, D 设计
PRINTMODE=P

[Login/ICK]
COM=1
ICKJ=
BRKL=ALL
CWXSFS=0
)")
        .toUtf8();
}

// Refuses any existing path, file or folder, and error may be null. QSaveFile writes to a
// temporary file and replaces the target only on commit, so a failed write leaves no partial file
// behind.
bool writeExampleHostConfig(const QString &path, QString *error)
{
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("%1 已存在").arg(path);
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法建立文件夹 %1").arg(folder);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(exampleHostConfig()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Every char pointer comes from keep(), and every array pointer from member vectors that are
// completely filled before .data() is taken below; growing those vectors afterwards would
// reallocate them. m_params also points at m_paramSet and m_loginSettings inside this same object,
// so all pointers are valid only for this instance.
HostParamsRecord::HostParamsRecord(const HostConfig &config)
{
    fillPairs(config.userOptions, m_userOptions);
    fillPairs(config.sysParams1, m_sysParams1);
    fillPairs(config.sysParams2, m_sysParams2);

    m_rights.reserve(size_t(config.rights.size()));
    for (const RightEntry &r : config.rights) {
        HisRightEntry e{};
        e.formClassName = keep(r.formClassName);
        e.controlName = keep(r.controlName);
        // The four texts get a pointer to an empty NUL-terminated GBK array rather than null; each
        // keep call adds its own entry.
        e.text1 = e.text2 = e.text3 = e.text4 = keep(QString());
        e.visible = r.visible ? 1 : 0;
        e.enabled = r.enabled ? 1 : 0;
        m_rights.push_back(e);
    }

    m_loginItems.reserve(size_t(config.loginSettings.size()));
    for (const LoginSettingEntry &l : config.loginSettings) {
        HisLoginSetting s{};
        s.section = keep(l.section);
        s.key = keep(l.key);
        // Login values are always passed as text, even numeric ones such as COM=1.
        s.value.kind = HIS_VT_TEXT;
        s.value.text = keep(l.value);
        m_loginItems.push_back(s);
    }

    m_paramSet.userOptions = m_userOptions.data();
    m_paramSet.userOptionCount = int32_t(m_userOptions.size());
    m_paramSet.sysParams1 = m_sysParams1.data();
    m_paramSet.sysParams1Count = int32_t(m_sysParams1.size());
    m_paramSet.sysParams2 = m_sysParams2.data();
    m_paramSet.sysParams2Count = int32_t(m_sysParams2.size());
    m_paramSet.rights = m_rights.data();
    m_paramSet.rightsCount = int32_t(m_rights.size());

    m_loginSettings.items = m_loginItems.data();
    m_loginSettings.count = int32_t(m_loginItems.size());

    m_params.operatorId = config.operatorId;
    m_params.operatorCardNo = keep(config.operatorCardNo);
    m_params.operatorName = keep(config.operatorName);
    m_params.departmentId = config.departmentId;
    m_params.departmentName = keep(config.departmentName);
    m_params.systemCode = keep(config.systemCode);
    m_params.hospitalId = keep(config.hospitalId);
    m_params.paramSet = &m_paramSet;
    m_params.loginSettings = &m_loginSettings;
    m_params.machineName = keep(config.machineName);
    m_params.reportContext = config.reportContext;
}

// Each call appends a new entry, even for a repeated string, and the returned pointer stays valid
// as long as the record lives.
const char *HostParamsRecord::keep(const QString &text)
{
    // A deque never moves its elements, and a QByteArray that is not touched
    // again keeps its data where it is.
    m_texts.push_back(toGbk(text));
    return m_texts.back().constData();
}

// Each pair adds two entries to m_texts, name before value, since braced initialisation evaluates
// left to right.
void HostParamsRecord::fillPairs(const NameValueList &list, std::vector<HisNameValue> &out)
{
    out.reserve(size_t(list.size()));
    for (const auto &p : list)
        out.push_back(HisNameValue{keep(p.first), keep(p.second)});
}

}  // namespace shell
