/*
 * Assembles a HisHostParams structure for tests through chainable setters. Every string is encoded
 * to GBK by keep() and held in m_strings, so the structure's char pointers refer to storage owned
 * by the builder. System parameters, user options, rights and login settings collect in vectors,
 * and params() points the structure at those vectors and their counts. Because adding items can
 * reallocate the vectors, params() has to be called again after later setter calls. The returned
 * pointer is only usable while the builder lives.
 */
#include "HostParamsBuilder.h"

#include <QStringEncoder>

// Defaults give every test a complete operator, department, machine and system code. Calling a
// setter again replaces them.
HostParamsBuilder::HostParamsBuilder()
{
    operatorInfo(1001, QStringLiteral("YG1001"), QStringLiteral("张药师"));
    department(201, QStringLiteral("门诊西药房"));
    machine(QStringLiteral("PC-TEST"));
    systemCode(QStringLiteral("R"));
}

// Each call adds a new encoded copy, even for repeated text. Earlier copies stay held, so pointers
// handed out before remain in m_strings.
const char *HostParamsBuilder::keep(const QString &text)
{
    QStringEncoder enc("GBK");
    m_strings.push_back(enc.encode(text));
    return m_strings.back().constData();
}

HostParamsBuilder &HostParamsBuilder::operatorInfo(int id, const QString &cardNo, const QString &name)
{
    m_params.operatorId = id;
    m_params.operatorCardNo = keep(cardNo);
    m_params.operatorName = keep(name);
    return *this;
}

HostParamsBuilder &HostParamsBuilder::department(int id, const QString &name)
{
    m_params.departmentId = id;
    m_params.departmentName = keep(name);
    return *this;
}

HostParamsBuilder &HostParamsBuilder::machine(const QString &name)
{
    m_params.machineName = keep(name);
    return *this;
}

HostParamsBuilder &HostParamsBuilder::systemCode(const QString &code)
{
    m_params.systemCode = keep(code);
    return *this;
}

// Table 2 selects the second list, and any other number the first. Names are matched exactly,
// including case.
HostParamsBuilder &HostParamsBuilder::sysParam(const QString &name, const QString &value, int table)
{
    // a later value replaces an earlier one (a test that sets a parameter
    // again, or a case table that starts over, means the new value)
    auto &list = table == 2 ? m_sys2 : m_sys1;
    const QByteArray key = name.toUtf8();
    for (HisNameValue &entry : list)
        if (key == entry.name) {
            entry.value = keep(value);
            return *this;
        }
    list.push_back({keep(name), keep(value)});
    return *this;
}

// Unlike sysParam, a repeated option name is appended again rather than replaced.
HostParamsBuilder &HostParamsBuilder::userOption(const QString &name, const QString &value)
{
    m_options.push_back({keep(name), keep(value)});
    return *this;
}

HostParamsBuilder &HostParamsBuilder::right(const QString &form, const QString &control, bool visible, bool enabled)
{
    // Zero-initialised, so fields not set here are 0 or null.
    HisRightEntry e{};
    e.formClassName = keep(form);
    e.controlName = keep(control);
    e.visible = visible ? 1 : 0;
    e.enabled = enabled ? 1 : 0;
    m_rights.push_back(e);
    return *this;
}

HostParamsBuilder &HostParamsBuilder::loginSetting(const QString &section, const QString &key, const QString &value)
{
    HisLoginSetting s{};
    s.section = keep(section);
    s.key = keep(key);
    s.value.kind = HIS_VT_TEXT;
    s.value.text = keep(value);
    // a key given again replaces its value, as a host's settings file would
    for (HisLoginSetting &existing : m_login)
        if (QString::fromLatin1(existing.section).compare(section, Qt::CaseInsensitive) == 0
            && QString::fromLatin1(existing.key).compare(key, Qt::CaseInsensitive) == 0) {
            existing = s;
            return *this;
        }
    m_login.push_back(s);
    return *this;
}

// Always appends, without the case-insensitive search loginSetting does. A key set again this way
// appears twice.
HostParamsBuilder &HostParamsBuilder::loginSettingInt(const QString &section, const QString &key, long long value)
{
    HisLoginSetting s{};
    s.section = keep(section);
    s.key = keep(key);
    s.value.kind = HIS_VT_INT;
    s.value.intValue = value;
    m_login.push_back(s);
    return *this;
}

// Recomputed on every call from the vectors' current data and sizes.
const HisHostParams *HostParamsBuilder::params()
{
    m_set.sysParams1 = m_sys1.data();
    m_set.sysParams1Count = int(m_sys1.size());
    m_set.sysParams2 = m_sys2.data();
    m_set.sysParams2Count = int(m_sys2.size());
    m_set.userOptions = m_options.data();
    m_set.userOptionCount = int(m_options.size());
    m_set.rights = m_rights.data();
    m_set.rightsCount = int(m_rights.size());
    m_settings.items = m_login.data();
    m_settings.count = int(m_login.size());
    m_params.paramSet = &m_set;
    m_params.loginSettings = &m_settings;
    return &m_params;
}
