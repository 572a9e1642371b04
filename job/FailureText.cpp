#include "job/FailureText.h"

#include <QDir>

namespace {

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

QString FailureText::of(const Failure& failure) {
    using Kind = Failure::Kind;
    const auto path = [&failure](int i) {
        return nativePath(failure.detail(i));
    };
    const QString cause = failure.cause ? of(*failure.cause) : QString();
    switch (failure.kind) {
    case Kind::Stopped:
        return {};

    case Kind::DiskFull:
        return tr("磁盘已满");
    case Kind::SystemError:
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
        return failure.detail(0);
    case Kind::WriteOutOfMemory:
        return tr("无法写入：压缩正文时内存不足");
    case Kind::WriteMissingPart:
        return tr("无法写入：找不到正文部分 %1").arg(failure.detail(0));

    case Kind::NotOpen:
        return tr("文档尚未打开");
    }
    return cause;
}
