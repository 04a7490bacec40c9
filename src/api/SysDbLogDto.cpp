/*
 * Reads a change entry from back-end JSON field by field and writes it out again under the same
 * keys.
 */
#include "api/SysDbLogDto.h"

#include "api/WireJson.h"

using namespace wire;

SysDbLogDto SysDbLogDto::fromJson(const Json& j) {
    object(j, "SysDbLogDto");
    SysDbLogDto d;
    d.id = reqStr(j, "id");
    d.version = reqInt64(j, "version");
    d.operate = reqStr(j, "operate");
    d.table_ = reqStr(j, "table_");
    d.recordId = reqStr(j, "recordId");
    // Kept as undecoded text; applyOne parses it later, so an unreadable record costs one entry
    // and not the whole list.
    d.record = reqStr(j, "record");
    d.createTime = reqShifted(j, "createTime");
    // The only field that may end up none.
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson SysDbLogDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["version"] = w(version);
    j["operate"] = w(operate);
    j["table_"] = w(table_);
    j["recordId"] = w(recordId);
    j["record"] = w(record);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}
