/*
 * Turns a Failure, a kind with its details and an optional cause, into the Chinese text the user
 * reads. of() words the cause first by calling itself, then picks the sentence for the kind and
 * sets details and cause into it. What each detail means, its position and its unit are fixed by
 * the case that reads it, so the code that builds a failure must agree with that case. Some texts
 * are full sentences and others are phrases meant to stand inside another failure's sentence,
 * which is why closing punctuation differs between them.
 */
#include "job/FailureText.h"

#include <QDir>

namespace {

// For file paths only. On Windows it turns every slash into a backslash, which would spoil a web
// or database address; those are passed on as plain details.
QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A size limit as the user reads it: whole MiB where it is some, else bytes.
QString sizeText(const QString& bytesText) {
    // The detail arrives as decimal text in bytes; text that is not a number reads as 0.
    const qint64 bytes = bytesText.toLongLong();
    const qint64 mib = qint64(1024) * 1024;
    // MiB is used only when the division is exact, so the limit shown is never rounded: 104857600
    // becomes 100 MiB, while 1500000 stays 1500000 字节.
    if (bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    return FailureText::tr("%1 字节").arg(bytes);
}

// What a run does while the team's server cannot be used.
QString sharedWaits() {
    // A complete sentence that follows another text directly, so whatever comes before it has to
    // bring its own full stop.
    return FailureText::tr("本次翻译只使用本机的翻译记忆；其间存入的译文在下次连上服务器时"
                           "再存入团队共享的翻译记忆。");
}

} // namespace

// Recurses along the chain of causes, one call for each, and ends at the failure that has none.
// WriteFailed with the cause DiskFull reads 无法写入：磁盘已满.
QString FailureText::of(const Failure& failure) {
    using Kind = Failure::Kind;
    const auto path = [&failure](int i) {
        return nativePath(failure.detail(i));
    };
    // Worded for every kind that carries a cause, but shown only by the cases that use it;
    // elsewhere an attached cause is dropped.
    const QString cause = failure.cause ? of(*failure.cause) : QString();
    // Left without a default so that a compiler checking enum switches can name a kind that has no
    // text yet.
    switch (failure.kind) {
    case Kind::Stopped:
        // A stop is no error to explain, so its text is empty.
        return {};

    case Kind::DiskFull:
        return tr("磁盘已满");
    case Kind::SystemError:
        // Without this fallback a wrapping sentence such as 无法写入： would end at its colon when the
        // system gave no text.
        return failure.detail(0).isEmpty() ? tr("未知错误") : failure.detail(0);

    case Kind::TargetFolderMissing:
        return tr("目标文件夹不存在：%1").arg(path(0));
    case Kind::TargetIsSymLink:
        return tr("%1 是一个符号链接，不会写入它指向的文件；"
                  "请先删除或移走这个链接")
            .arg(path(0));
    case Kind::TargetIsFolder:
        return tr("目标路径是文件夹：%1").arg(path(0));
    case Kind::TargetNotRegular:
        return tr("目标路径不是普通文件：%1").arg(path(0));
    case Kind::TargetNameTooLong:
        // Chained arg() calls each fill the lowest marker left. The file name goes in last, when
        // no later call can mistake a %1 inside it for a marker. With 300, 255 and a name it reads
        // 300 字节, then 255 字节, then the name.
        return tr("文件名过长（%1 字节，此文件夹最多允许 %2 字节）：%3")
            .arg(failure.detail(0))
            .arg(failure.detail(1))
            .arg(failure.detail(2));
    case Kind::TargetSameAsSource:
        return tr("所选文档与译文 %1 是同一个文件，保存会覆盖原文").arg(path(0));
    case Kind::TargetReadOnly:
        return tr("已有的译文 %1 是只读（写保护）文件，不会覆盖它；"
                  "请先删除它或取消只读")
            .arg(path(0));
    case Kind::TargetFolderNotWritable:
        return tr("目标文件夹 %1 不可写：没有写入权限").arg(path(0));

    case Kind::WriteFailed:
        return tr("无法写入：%1").arg(cause);
    case Kind::WriteLibraryError:
        // The detail is already the whole message and is shown untranslated, as in the other cases
        // that return detail(0) alone.
        return failure.detail(0);
    case Kind::WriteOutOfMemory:
        return tr("无法写入：压缩正文时内存不足");
    case Kind::WriteMissingPart:
        return tr("无法写入：找不到正文部分 %1").arg(failure.detail(0));

    case Kind::NotOpen:
        return tr("文档尚未打开");
    case Kind::OpeningStopped:
        return tr("已停止打开文档");
    case Kind::FileMissing:
        return tr("文件不存在：%1").arg(path(0));
    case Kind::PathIsFolder:
        return tr("所选路径是文件夹，不是 docx 文档：%1").arg(path(0));
    case Kind::PathNotRegular:
        return tr("所选路径不是普通文件：%1").arg(path(0));
    case Kind::FileTooLarge:
        // This limit comes in bytes and passes through sizeText(), as do those of
        // StructurePartTooLarge and MainPartTooLarge.
        return tr("文件过大（超过 %1），无法处理").arg(sizeText(failure.detail(0)));
    case Kind::FileUnreadable:
        // The reason is a detail here, not a cause as in PrivateFileUnreadable; a cause attached
        // to this kind would not be shown.
        return tr("无法读取文件：%1").arg(failure.detail(0));
    case Kind::FileEmpty:
        return tr("文件为空（0 字节），不是有效的 docx 文档");
    case Kind::EncryptedOrLegacyDoc:
        // Encrypted Word documents and old .doc files share the same compound file container,
        // hence one text that names both.
        return tr("文件是加密的 Word 文档或旧版 .doc 格式，仅支持 .docx");
    case Kind::NotZip:
        return tr("文件不是有效的 docx 文档（无法作为 zip 打开）");
    case Kind::Encrypted:
        return tr("文档已加密或受密码保护");
    case Kind::StructurePartTooLarge:
        return tr("文档结构部分 %1 过大（超过 %2）")
            .arg(failure.detail(0), sizeText(failure.detail(1)));
    case Kind::MainPartMissing:
        return tr("文档中缺少正文部分 %1").arg(failure.detail(0));
    case Kind::MainPartTooLarge:
        return tr("正文过大（超过 %1）").arg(sizeText(failure.detail(0)));
    case Kind::MainPartDamaged:
        return tr("正文 %1 已损坏：%2").arg(failure.detail(0), failure.detail(1));
    case Kind::PartDamaged:
        return tr("文档部分 %1 已损坏：%2").arg(failure.detail(0), failure.detail(1));
    case Kind::NotWordDocument:
        return tr("正文部分不是 Word 文档（缺少 w:document 或 w:body）");
    case Kind::RelationshipsTooLarge:
        // The unit is in the sentence, so this detail must already be in MiB. The same goes for
        // StoriesTooLarge, MainTooComplex, PartTooComplex and ZipDirectoryTooLarge; a byte count
        // there would be read as MiB.
        return tr("文档结构部分 %1 过大（超过 %2 MiB）")
            .arg(failure.detail(0))
            .arg(failure.detail(1));
    case Kind::TooManyStoryParts:
        return tr("页眉页脚、脚注、尾注和批注部分过多（超过 %1 个）").arg(failure.detail(0));
    case Kind::StoriesTooLarge:
        return tr("正文、页眉页脚、脚注、尾注和批注合计过大（超过 %1 MiB）").arg(failure.detail(0));
    case Kind::MainTooComplex:
        return tr("正文元素过多：解析所需内存超过 %1 MiB 的上限").arg(failure.detail(0));
    case Kind::PartTooComplex:
        return tr("%1 元素过多：全文解析所需内存超过 %2 MiB 的上限")
            .arg(failure.detail(0))
            .arg(failure.detail(1));
    case Kind::MainMalformed:
        return tr("正文 XML 格式错误：%1 (偏移 %2)").arg(failure.detail(0)).arg(failure.detail(1));
    case Kind::PartMalformed:
        return tr("%1 XML 格式错误：%2 (偏移 %3)")
            .arg(failure.detail(0), failure.detail(1))
            .arg(failure.detail(2));
    case Kind::Doctype:
        return tr("文档包含 DOCTYPE 声明，已拒绝");

    case Kind::ZipDirectoryTooLarge:
        return tr("文件中的条目过多：压缩包目录超过 %1 MiB").arg(failure.detail(0));
    case Kind::ZipSeveralEnds:
        return tr("文件不是有效的 docx 文档（压缩包中有不止一个目录结束记录）");
    case Kind::ZipNameHasNul:
        return tr("文件不是有效的 docx 文档（条目名 %1 中含有空字节）").arg(failure.detail(0));
    case Kind::ZipListedTwice:
        return tr("文件不是有效的 docx 文档（压缩包目录中多次列出条目 %1）").arg(failure.detail(0));
    case Kind::ZipUnlisted:
        return tr("文件不是有效的 docx 文档（压缩包中有目录未列出的条目 %1）")
            .arg(failure.detail(0));
    case Kind::ZipOverlap:
        return tr("文件不是有效的 docx 文档（压缩包中条目 %1 与 %2 的数据重叠）")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::ZipLocalNameDiffers:
        // A zip archive stores an entry's name both in its directory and in the header before the
        // data. The first detail identifies the entry, the second is the name in that local
        // header.
        return tr("文件不是有效的 docx 文档（条目 %1 在本地文件头中名为 %2）")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::ZipExtraNameDiffers:
        return tr("文件不是有效的 docx 文档（条目 %1 在扩展字段中名为 %2）")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::ZipSameName:
        return tr("文件不是有效的 docx 文档（压缩包中有两个同名条目 %1）").arg(failure.detail(0));

    case Kind::CopyBusy:
        return tr("另一个窗口正在翻译并将保存到 %1，请等它完成后再试。").arg(path(0));
    case Kind::CopyUnguarded:
        // The cause stands in brackets in mid-sentence, so it should be a phrase without a full
        // stop, as NoLockFolder is.
        return tr("无法为译文 %1 加锁（%2），另一个窗口可能同时保存到同一文件。")
            .arg(path(0), cause);
    case Kind::NoLockFolder:
        return tr("没有仅本人可用的文件夹存放锁文件");

    case Kind::PrivateFolderUncreatable:
        // The test is on the cause itself: without one the shorter sentence is used, so that no
        // colon is left with nothing after it. PrivateFileUncreatable does the same.
        return failure.cause ? tr("无法创建文件夹 %1：%2").arg(path(0), cause)
                             : tr("无法创建文件夹 %1").arg(path(0));
    case Kind::PrivateIsLink:
        return tr("%1 是一个链接").arg(path(0));
    case Kind::PrivateNotFolder:
        return tr("%1 不是文件夹").arg(path(0));
    case Kind::PrivateFolderForeign:
        return tr("文件夹 %1 不属于当前用户").arg(path(0));
    case Kind::PrivateFolderNotPrivate:
        return tr("无法将文件夹 %1 设为仅本人可用").arg(path(0));
    case Kind::PrivateFileUnreadable:
        return tr("无法读取 %1：%2").arg(path(0), cause);
    case Kind::PrivateFileUncreatable:
        return failure.cause ? tr("无法创建 %1：%2").arg(path(0), cause)
                             : tr("无法创建 %1").arg(path(0));
    case Kind::PrivateFileNotRegular:
        return tr("%1 不是普通文件").arg(path(0));
    case Kind::PrivateFileForeign:
        return tr("%1 不属于当前用户").arg(path(0));
    case Kind::PrivateFileNotPrivate:
        return tr("无法将 %1 设为仅本人可读写").arg(path(0));
    case Kind::MemoryUnusable:
        // Here the memory is neither read nor written for the run, whereas MemoryStoreFailed
        // announces only the end of storing.
        return tr("无法使用翻译记忆（%1），本次翻译既不取用也不存入翻译记忆。").arg(cause);
    case Kind::MemoryStoreFailed:
        return tr("无法存入翻译记忆（%1），本次翻译不再存入新的译文。").arg(cause);
    case Kind::MemoryDatabaseError:
        return failure.detail(0);
    case Kind::MemoryNotCreated:
        return tr("无法建立翻译记忆");
    case Kind::MemoryNewer:
        // The path and both versions go in with one arg() call, so a folder name containing %2
        // stays as it is.
        return tr("%1 由较新版本的本程序写入（格式版本 %2，本版本为 %3），保持原样")
            .arg(path(0), failure.detail(1), failure.detail(2));
    case Kind::MemoryDamagedUnmovable:
        return tr("翻译记忆文件 %1 已损坏，且无法改名：%2").arg(path(0), cause);
    case Kind::MemoryMovedAside:
        // The path is the new name the damaged file was given, so the user can find it.
        return tr("翻译记忆文件已损坏或无法识别，已改名为 %1 保留，另建了新的翻译记忆。")
            .arg(path(0));
    case Kind::TmxMemoryUnusable:
        return tr("无法使用翻译记忆");
    case Kind::TmxFileWords:
        return failure.detail(0);
    case Kind::TmxNoKnownSource:
        return tr("翻译记忆中没有源语言可知、译为 %1 的条目").arg(failure.detail(0));
    case Kind::TmxUnknownSource:
        return tr("不认识的源语言代码 %1").arg(failure.detail(0));
    case Kind::NameMissing:
        // This and the Name kinds after it leave the file unnamed, because the sentence around
        // them names it: as the cause of PrivateFileUnreadable this reads 无法读取, the path, then
        // 文件不存在.
        return tr("文件不存在");
    case Kind::NameIsFolder:
        return tr("这是一个文件夹");
    case Kind::NameNotRegular:
        return tr("不是普通文件");
    case Kind::NameForeignLink:
    case Kind::NameForeign:
        return tr("文件不属于当前用户");
    case Kind::NameIsLink:
        return tr("这是一个符号链接，不会改写它");
    case Kind::JournalsLeft:
        // The first detail is a path and is shown in native form; the default and the current
        // service address follow as they are.
        return tr("旧版本的翻译记录 %1 没有记下翻译服务的地址，只在使用默认地址 %2 "
                  "时导入翻译记忆；当前地址为 %3，这些记录留在原处，没有导入。")
            .arg(path(0), failure.detail(1), failure.detail(2));
    case Kind::SharedAddressUnusable:
        return tr("团队共享的翻译记忆的地址 %1 无法使用：%2").arg(failure.detail(0), cause);
    case Kind::SharedAddressNotPostgres:
        // From here to SharedAddressBadRootCert the texts are phrases that fit after the colon of
        // SharedAddressUnusable, which supplies the address.
        return tr("应为 postgresql://用户名@服务器:端口/数据库 这样的地址");
    case Kind::SharedAddressHasPassword:
        return tr("地址里不能写密码，密码请在“团队共享的翻译记忆”一栏中输入，"
                  "它保存在系统密钥环里");
    case Kind::SharedAddressNoHost:
        return tr("缺少服务器");
    case Kind::SharedAddressNoUser:
        return tr("缺少用户名");
    case Kind::SharedAddressBadDatabase:
        return tr("缺少数据库名，或数据库名无效");
    case Kind::SharedAddressHasFragment:
        return tr("地址中不能有“#”部分");
    case Kind::SharedAddressUnknownOption:
        // The accepted options are written into the sentence, so a change to the set has to be
        // made here too.
        return tr("不认识的选项 %1（只能用 sslmode 和 sslrootcert）").arg(failure.detail(0));
    case Kind::SharedAddressBadSslMode:
        return tr("sslmode=%1 无效").arg(failure.detail(0));
    case Kind::SharedAddressUnverified:
        return tr("服务器 %1 不在本机，连接必须使用 TLS 并验证服务器的证书和名称"
                  "（sslmode=verify-full），不能使用 sslmode=%2")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::SharedAddressBadRootCert:
        return tr("sslrootcert 应为证书文件的完整路径");
    case Kind::SharedHostUnreachable:
        return tr("无法连接到服务器 %1（%2）。请检查服务器名和端口，"
                  "以及服务器是否在运行、网络是否畅通。")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::SharedNoDriver:
        // The package name is the one Debian and Ubuntu use for Qt 5, so it depends on the Qt
        // major version.
        return tr("本机缺少 Qt 的 PostgreSQL 驱动（libqt5sql5-psql）。");
    case Kind::SharedHostRules:
        // Details in order: server, user, database, the reason given. SharedNoDatabase takes the
        // database before the user, and SharedNoRights starts with the user and ends with the
        // tables, so details cannot be carried over from one kind to another unchanged.
        return tr("服务器 %1 不接受用户 %2 从这台电脑连接数据库 %3（服务器的 pg_hba.conf "
                  "中没有相应的规则：%4）。请管理员允许这台电脑以 TLS 和密码登录。")
            .arg(failure.detail(0), failure.detail(1), failure.detail(2), failure.detail(3));
    case Kind::SharedTlsFailed:
        return tr("与服务器 %1 的 TLS 连接失败：服务器的证书未能通过验证，或服务器不支持 "
                  "TLS（%2）。请检查证书颁发机构文件（sslrootcert）和服务器名。")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::SharedLoginRefused:
        return tr("服务器 %1 拒绝了用户 %2 的登录：用户名或密码不对（%3）。")
            .arg(failure.detail(0), failure.detail(1), failure.detail(2));
    case Kind::SharedNoDatabase:
        return tr("服务器 %1 上没有数据库 %2，或不允许用户 %3 "
                  "连接它（%4）。")
            .arg(failure.detail(0), failure.detail(1), failure.detail(2), failure.detail(3));
    case Kind::SharedConnectFailed:
        return tr("无法连接团队共享的翻译记忆 %1：%2").arg(failure.detail(0), failure.detail(1));
    case Kind::SharedNoRights:
        return tr("用户 %1 在数据库 %2 中没有所需的权限（%3）。请管理员授予读取和存入 %4 "
                  "表的权限。")
            .arg(failure.detail(0), failure.detail(1), failure.detail(2), failure.detail(3));
    case Kind::SharedServerError:
        return tr("团队共享的翻译记忆出错：%1").arg(failure.detail(0));
    case Kind::SharedTablesTooNew:
        return tr("数据库 %1 中的团队共享的翻译记忆由较新版本的本程序建立（格式版本 %2，"
                  "本版本为 %3），本版本不使用它。")
            .arg(failure.detail(0))
            .arg(failure.detail(1))
            .arg(failure.detail(2));
    case Kind::SharedCannotCreateTables:
        return tr("数据库 %1 中还没有团队共享的翻译记忆的表，而用户 %2 无权建表。请管理员"
                  "建好这些表，或授予该用户在数据库中建表的权限。")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::SharedCannotUpgrade:
        return tr("数据库 %1 中的团队共享的翻译记忆是旧的格式（版本 %2），而用户 %3 "
                  "无权升级它。请管理员升级这些表，或授予该用户相应的权限。")
            .arg(failure.detail(0))
            .arg(failure.detail(1))
            .arg(failure.detail(2));
    case Kind::SharedCannotRead:
        return tr("用户 %1 无权读取数据库 %2 中的 %3 表。请管理员授予读取"
                  "（SELECT）和存入（INSERT）的权限。")
            .arg(failure.detail(0), failure.detail(1), failure.detail(2));
    case Kind::SharedStatementFailed:
        return failure.detail(0);
    case Kind::SharedOutboxNotPrivate:
        return tr("%1 不是只属于当前用户的普通文件").arg(path(0));
    case Kind::SharedOutboxDatabase:
        return failure.detail(0);
    case Kind::SharedSettingUnusable:
        // Adds the full stop after the cause, which suits a cause without one. Wrapped around
        // SharedAddressUnusable and SharedAddressNoHost it reads 无法使用：缺少服务器。 and then the sentence
        // of sharedWaits().
        return tr("%1。%2").arg(cause, sharedWaits());
    case Kind::SharedLocalOnly:
        // Nothing is put between the two, so the cause has to end its own sentence, as
        // SharedPasswordUnreadable does.
        return cause + sharedWaits();
    case Kind::SharedPasswordUnreadable:
        return tr("无法从系统密钥环读取团队共享的翻译记忆 %1 的密码。").arg(failure.detail(0));
    case Kind::SharedUnavailable:
        // The cause comes last and sharedWaits() follows at once, so it must close with a full
        // stop, as SharedNoPassword does. SharedLost has its cause in brackets and brings the full
        // stop itself.
        return tr("团队共享的翻译记忆 %1 暂不可用：%2").arg(failure.detail(0), cause) +
               sharedWaits();
    case Kind::SharedNoPassword:
        return tr("系统密钥环中没有它的密码，请在“团队共享的翻译记忆”一栏中输入密码并保存。");
    case Kind::SharedLost:
        return tr("与团队共享的翻译记忆 %1 的连接中断（%2）。").arg(failure.detail(0), cause) +
               sharedWaits();
    case Kind::SharedReadOnly:
        // sharedWaits() is left out on purpose: it promises to store the translations with the
        // team later, which a user who may only read cannot do.
        return tr("用户 %1 只能读取团队共享的翻译记忆 %2，本次翻译的译文只存入本机的翻译记忆。")
            .arg(failure.detail(0), failure.detail(1));
    case Kind::SharedOutboxSent:
        return tr("此前未能存入团队共享的翻译记忆的 %1 段译文已存入。").arg(failure.detail(0));
    case Kind::SharedOutboxUnkept:
        return tr("无法保存待存入团队共享的翻译记忆的译文（%1）；这些译文仍在本机的翻译记忆中。")
            .arg(cause);

    case Kind::SettingNotServiceAddress:
        // Filling all three in one pass matters for addresses: in a value such as http%3A//host, a
        // separate later call would take the %3 for the marker of the settings file.
        return tr("设置 %1 的值“%2”不是有效的 http 或 https 网址，没有发送任何请求。"
                  "请在设置文件 %3 中改正或删除这一项。")
            .arg(failure.detail(0), failure.detail(1), path(2));
    case Kind::SettingNotDeveloperPage:
        return tr("设置 %1 的值“%2”不是有效的 http 或 https 网址，没有打开网页。"
                  "请在设置文件 %3 中改正或删除这一项。")
            .arg(failure.detail(0), failure.detail(1), path(2));
    case Kind::SettingNotTimeout:
        // Details in order: setting, its value, lowest and highest allowed milliseconds, and the
        // default used instead. The run goes on, unlike with an invalid service address, where
        // nothing is sent.
        return tr("设置 %1 的值“%2”不是 %3 到 %4 之间的毫秒数，改用默认的 %5 毫秒。")
            .arg(failure.detail(0), failure.detail(1))
            .arg(failure.detail(2))
            .arg(failure.detail(3))
            .arg(failure.detail(4));
    case Kind::SettingNotOnOff:
        return tr("设置 %1 的值“%2”不是 true 或 false，本次不使用翻译记忆。"
                  "请在设置文件 %3 中改正或删除这一项。")
            .arg(failure.detail(0), failure.detail(1), path(2));
    case Kind::SettingNotTier:
        // The four accepted words are part of the sentence and have to match what the setting
        // accepts; any other value means sending by paragraph.
        return tr("设置 %1 的值“%2”不是 paragraph、standard、advanced 或 premium，"
                  "改用逐段发送。请在设置文件 %3 中改正或删除这一项。")
            .arg(failure.detail(0), failure.detail(1), path(2));

    case Kind::KeyFileUnreadable:
        // The short KeyFile texts further down name no file, so they can serve as the cause here
        // or in KeyFileUnwritable, where the path is given.
        return tr("无法读取 %1：%2").arg(path(0), cause);
    case Kind::KeyFileUnwritable:
        return tr("无法保存 APPID 到 %1：%2").arg(path(0), cause);
    case Kind::KeyFileFolderInTheWay:
        return tr("同名的文件夹已存在");
    case Kind::KeyFileNotRegular:
        return tr("这不是普通文件");
    case Kind::KeyFileNoPermission:
        return tr("权限不足");
    case Kind::KeyFileForeignLink:
        return tr("这是其他用户的符号链接，不会通过它读取");
    case Kind::KeyFileLinesTooLong:
        // The limit must be passed in KB, since the unit is fixed in the text.
        return tr("前两行过长（超过 %1 KB）").arg(failure.detail(0));
    case Kind::KeyFileForeign:
        return tr("这个文件属于其他用户，不会改写它");
    case Kind::KeyFileFolderMissing:
        return tr("文件夹不存在");
    }
    // Each case above returns, so only a value outside the listed kinds gets here; it yields the
    // cause's text, or an empty string when there is no cause.
    return cause;
}
